#pragma once
// A desktop for window tests and benches: an Xvfb of its own at 1920x1200, Mesa's
// software renderer, and the X11 platform on it. DISPLAY points at it for SDL.

#include <memory>
#include <string>

#include "core/base/error.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

namespace sk::x11::testing {

struct GlDesktop {
  Xvfb xvfb;
  std::shared_ptr<X11Platform> platform;

  static Result<GlDesktop> start();
  const std::string& display() const { return xvfb.display(); }
};

}  // namespace sk::x11::testing
