#include "platform/display/multi_string.h"

#include <algorithm>
#include <string_view>

#include "core/sys/wide.h"

namespace sk::display {

std::vector<std::string> read_multi_string(std::span<const char16_t> units) {
  std::vector<std::string> out;
  auto at = units.begin();
  while (at != units.end()) {
    const auto nul = std::find(at, units.end(), u'\0');
    if (nul == units.end() || nul == at) break;  // cut off, or the closing empty piece
    out.push_back(windows::from_wide(std::u16string_view(&*at, static_cast<std::size_t>(nul - at))));
    at = nul + 1;
  }
  return out;
}

std::vector<std::string> read_multi_string_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<char16_t> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return read_multi_string(units);
}

}  // namespace sk::display
