#include "platform/x11/display.h"

#include <mutex>

#include "core/base/log.h"

#include <X11/Xlib.h>

namespace sk::x11 {

void DisplayCloser::operator()(Display* d) const {
  if (d) XCloseDisplay(d);
}

namespace {
int log_protocol_error(Display* d, XErrorEvent* e) {
  char text[128] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  log::debug("skerrivale_platform::x11", "X request {}.{} failed: {}", int(e->request_code),
             int(e->minor_code), text);
  return 0;
}
}  // namespace

Result<DisplayPtr> open_display(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(log_protocol_error);
  });
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) {
    return Error::format("cannot open the X display {}",
                         name.empty() ? std::string("named by DISPLAY") : name);
  }
  return DisplayPtr(d);
}

}  // namespace sk::x11
