#include "platform/x11/display.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

std::atomic_flag g_display_lost;

// Xlib's own handler ends the process with exit() once a connection breaks. The
// server going breaks every connection at once, so each thread blocked on one gets
// there together, and exit() runs the static destructors and atexit handlers under
// the threads still running, once per thread. The first thread here says why and
// ends the process without them; the others wait for that end.
[[noreturn]] int leave_on_lost_display(Display* d) {
  if (g_display_lost.test_and_set()) {
    for (;;) ::pause();
  }
  log::error("skerrivale_platform::x11", "the X display {} went away; the program ends", DisplayString(d));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}
}  // namespace

Result<DisplayPtr> open_display(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(log_protocol_error);
    XSetIOErrorHandler(leave_on_lost_display);
  });
  Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!d) {
    return Error::format("cannot open the X display {}",
                         name.empty() ? std::string("named by DISPLAY") : name);
  }
  return DisplayPtr(d);
}

}  // namespace sk::x11
