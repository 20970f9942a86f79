#pragma once
// The reading rules of device records that are not JSON syntax: cleaning,
// clamping and the text forms of network addresses.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/device/device_info.h"

namespace sk::device {

// Keeps A-Z, a-z, 0-9, space, "-" and "." up to the 16th kept character, then
// trims; empty is none.
std::optional<std::string> clean_platform(std::string_view text);

// A finite scale above 0 clamped into 0.25 ... 8.0; anything else is 1.0.
float clamp_scale(double value);

// x and y into -1048576 ... 1048576, w and h into 0 ... 65536.
RawRect clamp_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);

// "0a:1b:2c:3d:4e:5f"
std::string format_mac(const std::array<std::uint8_t, 6>& mac);

// Dotted decimal; "invalid IPv4 address syntax" otherwise.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
std::string format_ipv4(const std::array<std::uint8_t, 4>& addr);

}  // namespace sk::device
