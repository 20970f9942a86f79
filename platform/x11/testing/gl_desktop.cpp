#include "platform/x11/testing/gl_desktop.h"

#include <cstdlib>

namespace sk::x11::testing {

Result<GlDesktop> GlDesktop::start() {
  auto xvfb = Xvfb::start({.screens = {"1920x1200x24"}});
  if (!xvfb) return xvfb.error();
  setenv("DISPLAY", xvfb->display().c_str(), 1);
  // llvmpipe: the same pixels on every machine, with or without a GPU.
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  auto platform = X11Platform::open({.display = xvfb->display()});
  if (!platform) return Error("x11 platform", platform.error());
  return GlDesktop{std::move(*xvfb), std::move(*platform)};
}

}  // namespace sk::x11::testing
