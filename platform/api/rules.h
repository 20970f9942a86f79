#pragma once
// Pure rules shared by every platform layer: rounding of cursor points, the
// scale and physical size of a monitor, monitor names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/device/device_info.h"

namespace sk::platform {

// Nearest integer, halves away from zero; NaN gives 0; held within the 32-bit range.
std::int32_t round_to_i32(double v);

// Scale in percent from an effective DPI: (dpi * 100 + 48) / 96 for 48 <= dpi <= 960.
std::optional<std::uint32_t> scale_from_dpi(std::int64_t dpi);

// Physical size from a monitor's raw DPI: both axes between 40 and 1200 and neither
// exactly 96 (which means unknown); each side round(pixels / dpi * 25.4) within 0..65535.
std::optional<SizeMm> size_from_raw_dpi(std::int32_t width_px, std::int32_t height_px,
                                        double dpi_x, double dpi_y);

// The name as given, or "Display {position}" counted from 1 when it is empty.
std::string monitor_name(std::string name, std::size_t index);

// The monitor nearest to a point (distance 0 inside it); none when there are none.
std::optional<std::size_t> nearest_monitor(const std::vector<RawRect>& rects, double x, double y);

// Whether a pixel lies on one of the rectangles.
bool on_some_monitor(const std::vector<RawRect>& rects, std::int64_t x, std::int64_t y);

}  // namespace sk::platform
