#include "platform/windows/screens/monitor_rules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sk::windows {

std::string monitor_name(std::string_view device_name, std::size_t index) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  if (device_name.starts_with(kPrefix)) device_name.remove_prefix(kPrefix.size());
  if (device_name.empty()) return fmt::format("Display {}", index + 1);
  return std::string(device_name);
}

std::optional<SizeMm> physical_size_mm(std::int32_t width, std::int32_t height, std::uint32_t dpi_x,
                                       std::uint32_t dpi_y) {
  const auto usable = [](std::uint32_t d) { return d >= 40 && d <= 1200 && d != 96; };
  if (!usable(dpi_x) || !usable(dpi_y)) return std::nullopt;
  const auto side = [](std::int32_t pixels, std::uint32_t dpi) {
    const double mm = std::round(static_cast<double>(pixels) / dpi * 25.4);
    return static_cast<std::uint16_t>(std::clamp(mm, 0.0, 65535.0));
  };
  return SizeMm{side(width, dpi_x), side(height, dpi_y)};
}

}  // namespace sk::windows
