#pragma once
// UTF-16 as Windows takes and gives it.

#include <cstddef>
#include <string>
#include <string_view>

namespace sk::windows {

// UTF-8 to UTF-16, without a NUL; bytes that are not UTF-8 become U+FFFD.
std::u16string to_wide(std::string_view utf8);
// UTF-16 from Windows to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::u16string_view units);

// The text for a fixed field of `field_units` units: at most field_units - 1 units,
// never half a surrogate pair, then a NUL. Empty for a field of no units.
std::u16string copy_to_fixed_wide(std::string_view utf8, std::size_t field_units);

}  // namespace sk::windows
