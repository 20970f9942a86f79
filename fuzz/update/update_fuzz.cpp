// Any bytes as the update code's outside input: the first byte picks the reader
// (manifest with its signature, manifest JSON alone, Content-Range, date,
// versions). Nothing crashes; versions order strictly; a date reads the same twice.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/codec.h"
#include "core/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk;
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = in.find('\n');
  const std::string_view a = in.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  // A key the fuzzer cannot sign for, so every manifest must be refused.
  static const std::string_view keys[] = {"143a646300c501eb45bff75595891fa7e2a5e9171b8cd6edf7139afd13c63d8f"};
  switch (data[0] % 5) {
    case 0:
      if (update::verify_manifest(b, a, keys)) std::abort();
      break;
    case 1:
      (void)json::parse<update::Manifest>(in);
      break;
    case 2:
      (void)update::content_range_start(in);
      break;
    case 3:
      if (auto p = update::read_rfc3339(in)) {
        auto again = update::read_rfc3339(in);
        if (!again || again->instant != p->instant || again->shown != p->shown) std::abort();
      }
      break;
    default:
      if (update::is_newer_version(a, b) && update::is_newer_version(b, a)) std::abort();
      if (update::is_newer_version(a, a)) std::abort();
      break;
  }
  return 0;
}
