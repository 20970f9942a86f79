#pragma once
// How a monitor Windows enumerates becomes a Monitor entry, kept apart from Win32 so
// tests drive it with plain values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/device/device_info.h"

namespace sk::windows {

// The device name without its leading "\\.\"; "Display {n}" (n from 1) when that leaves nothing.
std::string monitor_name(std::string_view device_name, std::size_t index);

// Millimetres from the raw DPI: only when both axes lie in 40..1200 and neither is exactly 96
// (which Windows reports when it does not know).
std::optional<SizeMm> physical_size_mm(std::int32_t width, std::int32_t height, std::uint32_t dpi_x,
                                       std::uint32_t dpi_y);

}  // namespace sk::windows
