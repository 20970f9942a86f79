// Any offered name or folder: the safe forms are never empty, never reserved,
// never hold a refused character, never end in a dot or a space, keep to their
// lengths, and a folder never yields "." or "..".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/text.h"
#include "core/files/names.h"

namespace {

void check_name(std::string_view name, std::size_t max) {
  using namespace sk;
  if (name.empty() || name.size() > max || name == "." || name == "..") std::abort();
  if (name.back() == '.' || name.back() == ' ') std::abort();
  if (files::is_reserved_name(name)) std::abort();
  if (!text::is_valid_utf8(name)) std::abort();
  for (char32_t c : text::Scalars(name)) {
    if (files::is_refused(c) || files::is_invisible(c)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sk;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  check_name(files::sanitize_file_name(in), files::kMaxNameBytes);
  std::size_t total = 0;
  auto parts = files::folder_components(in);
  if (parts.size() > files::kMaxFolderComponents) std::abort();
  for (const auto& p : parts) {
    check_name(p, files::kMaxNameBytes);
    total += p.size() + 1;
  }
  if (total > files::kMaxFolderBytes) std::abort();
  std::string shortened = files::shorten_name(in, 20);
  if (shortened.empty() || shortened.size() > 20) std::abort();
  return 0;
}
