#include "app/window/window_manager.h"

#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace sk::gui {

namespace {

// A check window left behind by a manager that has gone answers with an error.
int pass_over(::Display*, XErrorEvent*) { return 0; }

std::vector<unsigned long> property(::Display* d, ::Window on, const char* name, Atom type) {
  std::vector<unsigned long> out;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, on, XInternAtom(d, name, False), 0, 1024, False, type, &actual, &format, &count, &rest,
                         &data) == Success &&
      data && actual == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

bool manager_does_full_screen(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Another video system than X's keeps its own full screen.
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  ::Display* d = info.info.x11.display;
  const ::Window root = DefaultRootWindow(d);
  XSync(d, False);
  XErrorHandler before = XSetErrorHandler(pass_over);
  // A running manager names a window of its own on the root, and that window names itself.
  bool running = false;
  if (auto check = property(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW); check.size() == 1) {
    auto self = property(d, ::Window(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    running = self.size() == 1 && self[0] == check[0];
  }
  bool full_screen = false;
  if (running) {
    const Atom wanted = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned long a : property(d, root, "_NET_SUPPORTED", XA_ATOM)) full_screen |= Atom(a) == wanted;
  }
  XSync(d, False);
  XSetErrorHandler(before);
  return full_screen;
}

}  // namespace sk::gui
