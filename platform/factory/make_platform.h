#pragma once
// The one place that chooses the platform object: the X11 layer when a display is
// reachable (the Windows platform on Windows), the in-memory one otherwise or when
// it is asked for.

#include "platform/api/platform.h"

namespace sk::platform {

enum class Wanted : std::uint8_t {
  Automatic,  // X11 when DISPLAY is reachable, Windows' own; the in-memory platform in test mode
  Sim,        // the in-memory platform
};

// Test mode is on when SKERRIVALE_SIM_INPUT or SKERRIVALE_SIM_INJECTED is set.
PlatformPtr make_platform(Wanted wanted = Wanted::Automatic);

}  // namespace sk::platform
