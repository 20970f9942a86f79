#pragma once
// Computer names: the default name of this computer and the cleaning every name
// from outside receives.

#include <optional>
#include <string>
#include <string_view>

namespace sk::device {

// This computer's host name with every trailing ".local" removed, or
// "My computer" when the name cannot be had or nothing is left.
std::string default_computer_name();

// The rule of default_computer_name applied to a host name as the system gave
// it; none means the system could not give one.
std::string computer_name_from_host(std::optional<std::string_view> host);

// Control characters: below U+0020 and U+007F ... U+009F.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Drops invisible and format characters, turns control characters into spaces,
// collapses white space runs to one space, trims both ends and keeps at most 64
// characters.
std::string clean_name(std::string_view name);

}  // namespace sk::device
