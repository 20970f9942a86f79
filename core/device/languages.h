#pragma once
// Keyboard-layout languages by name, and numbered names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk::device {

// "English" for en-GB; a locale outside the table as given.
std::string language_name(std::string_view locale);
// The locale when no entry of the list has its language; absent for an empty list.
std::optional<std::string> language_missing(std::string_view locale, const std::vector<std::string>& list);
// "{name}/{number}".
std::string name_with_number(std::string_view name, std::uint32_t number);

}  // namespace sk::device
