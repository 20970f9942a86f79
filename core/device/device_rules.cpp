#include "core/device/device_rules.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/number.h"
#include "core/base/text.h"

namespace sk::device {

std::optional<std::string> clean_platform(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (kept.size() == 16) break;
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '.';
    if (ok) kept.push_back(c);
  }
  const std::string_view trimmed = text::trim_white_space(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

float clamp_scale(double value) {
  const float f = narrow_to_float(value);
  if (!std::isfinite(f) || !(f > 0.0f)) return 1.0f;
  return std::clamp(f, 0.25f, 8.0f);
}

RawRect clamp_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  constexpr std::int32_t kMax = 1048576;
  return RawRect{std::clamp(x, -kMax, kMax), std::clamp(y, -kMax, kMax), std::clamp(w, 0, 65536),
                 std::clamp(h, 0, 65536)};
}

std::string format_mac(const std::array<std::uint8_t, 6>& m) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3], m[4], m[5]);
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text) {
  // inet_pton refuses leading zeros, blanks and anything but four numbers.
  if (text.size() > 15) return std::nullopt;
  std::string z(text);
  std::array<std::uint8_t, 4> out{};
  if (::inet_pton(AF_INET, z.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::string format_ipv4(const std::array<std::uint8_t, 4>& a) {
  return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]);
}

}  // namespace sk::device
