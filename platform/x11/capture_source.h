#pragma once
// The X11 screen source of a capture: the monitor's part of the root window,
// read with XShmGetImage (XGetImage without MIT-SHM). XDamage says when the
// picture changed, so a still screen costs nothing, and its events wake the
// capture's loop as the screen changes; a monitor gone or resized in XRandR
// reads as the screen going away.

#include <memory>
#include <string>

#include "platform/capture/source.h"

namespace sk::x11 {

struct SourceOptions {
  std::string display;   // empty: DISPLAY
  bool use_shm = true;   // false: XGetImage, for comparison
};

// Opens on the calling thread, with a connection of its own.
Result<std::unique_ptr<capture::ScreenSource>> open_screen_source(const Monitor& monitor,
                                                                  SourceOptions options = {});

}  // namespace sk::x11
