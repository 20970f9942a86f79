#pragma once
// The overlay surface of an X11 desktop: override-redirect windows. X11 cannot
// keep a window out of a capture of the root window, so the monitor windows
// fail exclusion and only the presenter's dot is shown: 26 x 26, round through
// XShape.

#include <memory>
#include <string>

#include "platform/overlay/overlay.h"

namespace sk::x11 {

// Opens its own connection; null when the display does not open.
std::unique_ptr<overlay::Surface> make_overlay_surface(const std::string& display);

// Overlay options for this desktop: its surface, and loginctl to lock.
overlay::OverlayOptions overlay_options(const std::string& display);

}  // namespace sk::x11
