#pragma once
// The 128-byte EDID (structure 1.4) of a virtual screen: its name, physical
// size, preferred mode and an identity derived from a key, so that the same
// key always gives the same screen.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sk::edid {

using Block = std::array<std::uint8_t, 128>;

struct Identity {
  std::uint16_t product_code = 0;
  std::uint32_t serial = 0;
  std::string serial_text;  // 8 uppercase hexadecimal digits
};

Identity identity_from_key(std::string_view key);

// The short printable name the block carries (at most 13 characters).
std::string edid_display_name(std::string_view screen_name);

Block build_edid(std::string_view screen_name, std::string_view key, std::uint32_t width_px,
                 std::uint32_t height_px, std::uint16_t width_mm, std::uint16_t height_mm);

}  // namespace sk::edid
