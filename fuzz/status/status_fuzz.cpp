// Any bytes as a status or a view (the first byte picks): never a crash, and
// every document read, written and read again, gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/status/status.h"
#include "core/view/view.h"

namespace {

template <typename T>
void check(std::string_view text) {
  auto first = sk::json::parse<T>(text);
  if (!first) return;
  const std::string written = sk::json::to_string(*first);
  auto second = sk::json::parse<T>(written);
  if (!second || sk::json::to_string(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    check<sk::ui::View>(text);
  } else {
    check<sk::ui::Status>(text);
  }
  return 0;
}
