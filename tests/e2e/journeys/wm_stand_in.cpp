/*
 * Plays the small part of a window manager that needs answering: client messages sent to the root
 * window that ask for a window to be activated or iconified. A thread started by start() carries
 * them out on one X connection and records the last window of each kind under a mutex. Callers'
 * queries about mapping and stacking use a second connection, so the two threads never share one.
 */
#include "tests/e2e/journeys/wm_stand_in.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>

namespace sk::e2e {

WmStandIn::~WmStandIn() {
  stop_ = true;
  // serve() uses own_ until it returns, so the join must come before the connection is closed.
  if (thread_.joinable()) thread_.join();
  if (own_) XCloseDisplay(own_);
  if (asked_) XCloseDisplay(asked_);
}

std::string WmStandIn::start(const std::string& display) {
  own_ = XOpenDisplay(display.c_str());
  asked_ = XOpenDisplay(display.c_str());
  if (!own_ || !asked_) return "the window manager's stand-in cannot open " + display;
  // Substructure notify alone: the iconify request reaches it, and no map waits on it.
  XSelectInput(own_, DefaultRootWindow(own_), SubstructureNotifyMask);
  // The server has the event selection before start() returns, so a request sent afterwards is not
  // missed.
  XSync(own_, False);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void WmStandIn::serve() {
  const Atom change_state = XInternAtom(own_, "WM_CHANGE_STATE", False);
  const Atom wm_state = XInternAtom(own_, "WM_STATE", False);
  const Atom active = XInternAtom(own_, "_NET_ACTIVE_WINDOW", False);
  while (!stop_) {
    while (XPending(own_)) {
      XEvent e;
      XNextEvent(own_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == active) {
        XRaiseWindow(own_, e.xclient.window);
        XSetInputFocus(own_, e.xclient.window, RevertToParent, CurrentTime);
        XSync(own_, False);
        std::lock_guard lock(mu_);
        activated_ = e.xclient.window;
        continue;
      }
      if (e.type != ClientMessage || e.xclient.message_type != change_state || e.xclient.data.l[0] != IconicState)
        continue;
      const ::Window w = e.xclient.window;
      // Xlib takes format 32 property data as an array of long, even where long is 64 bits.
      const long state[2] = {IconicState, None};
      XChangeProperty(own_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state),
                      2);
      XUnmapWindow(own_, w);
      // Synced before recording, so whoever reads iconified_ finds the unmap already processed.
      XSync(own_, False);
      std::lock_guard lock(mu_);
      iconified_ = w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

::Window WmStandIn::iconified() {
  std::lock_guard lock(mu_);
  return iconified_;
}

::Window WmStandIn::activated() {
  std::lock_guard lock(mu_);
  return activated_;
}

bool WmStandIn::mapped(::Window w) {
  XWindowAttributes attr{};
  return XGetWindowAttributes(asked_, w, &attr) && attr.map_state == IsViewable;
}

bool WmStandIn::in_front(::Window w) {
  if (!mapped(w)) return false;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(asked_, DefaultRootWindow(asked_), &root, &parent, &children, &n)) return false;
  ::Window top = 0;
  // XQueryTree lists children bottom to top, so the last viewable one is the frontmost.
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes attr{};
    if (XGetWindowAttributes(asked_, children[i], &attr) && attr.map_state == IsViewable) top = children[i];
  }
  if (children) XFree(children);
  return top == w;
}

}  // namespace sk::e2e
