#include "platform/api/rules.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace sk::platform {

std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::optional<std::uint32_t> scale_from_dpi(std::int64_t dpi) {
  if (dpi < 48 || dpi > 960) return std::nullopt;
  return static_cast<std::uint32_t>((dpi * 100 + 48) / 96);
}

namespace {
bool dpi_known(double dpi) { return dpi >= 40 && dpi <= 1200 && dpi != 96; }

std::uint16_t side_mm(std::int32_t px, double dpi) {
  const double mm = std::round(static_cast<double>(px) / dpi * 25.4);
  if (!(mm > 0)) return 0;
  if (mm > 65535) return 65535;
  return static_cast<std::uint16_t>(mm);
}
}  // namespace

std::optional<SizeMm> size_from_raw_dpi(std::int32_t width_px, std::int32_t height_px,
                                        double dpi_x, double dpi_y) {
  if (!dpi_known(dpi_x) || !dpi_known(dpi_y)) return std::nullopt;
  return SizeMm{side_mm(width_px, dpi_x), side_mm(height_px, dpi_y)};
}

std::string monitor_name(std::string name, std::size_t index) {
  if (!name.empty()) return name;
  return fmt::format("Display {}", index + 1);
}

std::optional<std::size_t> nearest_monitor(const std::vector<RawRect>& rects, double x,
                                           double y) {
  std::optional<std::size_t> best;
  double best_d = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const RawRect& r = rects[i];
    const double left = r.x, top = r.y;
    const double right = left + r.w - 1, bottom = top + r.h - 1;
    const double cx = x < left ? left : (x > right ? right : x);
    const double cy = y < top ? top : (y > bottom ? bottom : y);
    const double d = (cx - x) * (cx - x) + (cy - y) * (cy - y);
    if (!best || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

bool on_some_monitor(const std::vector<RawRect>& rects, std::int64_t x, std::int64_t y) {
  for (const RawRect& r : rects) {
    if (x >= r.x && x < static_cast<std::int64_t>(r.x) + r.w && y >= r.y &&
        y < static_cast<std::int64_t>(r.y) + r.h)
      return true;
  }
  return false;
}

}  // namespace sk::platform
