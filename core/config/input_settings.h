#pragma once
// The engine's settings block, built whole from the settings record whenever the
// runtime hands changed settings to the engine.

#include <cstdint>
#include <vector>

#include "core/config/keys/hotkey.h"

namespace sk {

struct InputSettings {
  std::vector<Hotkey> hotkeys;
  double pointer_speed = 1.0;
  double edge_resistance = 0.0;
  std::uint64_t switch_delay_ms = 0;
  std::uint64_t switch_double_tap_ms = 0;
  double dead_corner_px = 24.0;
  // The widest gap, in layout pixels, that the pointer crosses between screens
  // of different computers. No setting changes it.
  double landing_tolerance = 8.0;
  double scroll_scale_x = 1.0;
  double scroll_scale_y = 1.0;
  double dim_inactive = 0.0;
  bool enabled = true;
  bool share_clipboard = true;
  bool swap_meta_control = false;
  bool remap_shortcuts = true;
  bool swap_scroll_direction = false;
  bool scroll_invert_x = false;
  bool scroll_invert_y = false;
  bool nudge = true;
  bool relative_mouse = true;
  std::uint8_t dead_corners = 0;  // bit 0 top left, 1 top right, 2 bottom left, 3 bottom right

  friend bool operator==(const InputSettings&, const InputSettings&) = default;
};

inline constexpr double kLandingTolerance = 8.0;

}  // namespace sk
