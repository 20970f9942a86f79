#pragma once
// The characters of X keysyms, and the keysyms that type characters.

#include <cstdint>
#include <optional>
#include <string>

namespace sk::x11 {

// The character a keysym types; none for function keys, dead keys and controls.
std::optional<char32_t> keysym_char(std::uint32_t keysym);
// The keysym that types a character.
std::uint32_t char_keysym(char32_t c);

// Key text is kept only when it is not empty and has no control character.
bool usable_key_text(std::string_view text);

}  // namespace sk::x11
