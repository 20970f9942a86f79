#include "platform/x11/input/keysym_text.h"

#include "core/base/text.h"

namespace sk::x11 {

namespace {
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
}  // namespace

std::optional<char32_t> keysym_char(std::uint32_t ks) {
  char32_t c = 0;
  if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) {
    c = ks;  // Latin-1 keysyms are their own code points
  } else if (ks >= 0x01000100 && ks <= 0x0110ffff) {
    c = ks & 0x00ffffff;
  } else if (ks >= 0xffb0 && ks <= 0xffb9) {
    c = U'0' + (ks - 0xffb0);  // keypad digits
  } else {
    switch (ks) {
      case 0xff80: c = U' '; break;   // KP_Space
      case 0xffaa: c = U'*'; break;   // KP_Multiply
      case 0xffab: c = U'+'; break;   // KP_Add
      case 0xffac: c = U','; break;   // KP_Separator
      case 0xffad: c = U'-'; break;   // KP_Subtract
      case 0xffae: c = U'.'; break;   // KP_Decimal
      case 0xffaf: c = U'/'; break;   // KP_Divide
      case 0xffbd: c = U'='; break;   // KP_Equal
      case 0x20ac: c = U'\u20ac'; break;  // EuroSign
      default: return std::nullopt;
    }
  }
  if (is_control(c)) return std::nullopt;
  return c;
}

std::uint32_t char_keysym(char32_t c) {
  if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
  return 0x01000000u | static_cast<std::uint32_t>(c);
}

bool usable_key_text(std::string_view key_text) {
  if (key_text.empty()) return false;
  for (char32_t c : text::Scalars(key_text))
    if (is_control(c)) return false;
  return true;
}

}  // namespace sk::x11
