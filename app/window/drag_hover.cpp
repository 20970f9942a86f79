#include "app/window/drag_hover.h"

#include <SDL_syswm.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace sk::gui {

namespace {

bool names_files(::Display* d, Atom type) {
  if (type == 0) return false;
  char* name = XGetAtomName(d, type);
  if (!name) return false;
  bool files = std::strcmp(name, "text/uri-list") == 0;
  XFree(name);
  return files;
}

// The types an XdndEnter offers: up to three in the message, else the source's list.
bool offers_files(::Display* d, const XClientMessageEvent& m) {
  if (!(m.data.l[1] & 1)) {
    for (int i = 2; i < 5; ++i)
      if (names_files(d, Atom(m.data.l[i]))) return true;
    return false;
  }
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  bool files = false;
  if (XGetWindowProperty(d, Window(m.data.l[0]), XInternAtom(d, "XdndTypeList", False), 0, 64, False, XA_ATOM,
                         &actual, &format, &count, &rest, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !files; ++i) files = names_files(d, atoms[i]);
  }
  if (data) XFree(data);
  return files;
}

}  // namespace

void hear_drag_hover() { SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE); }

std::optional<DragHover> drag_hover_of(const SDL_Event& e) {
  if (e.type != SDL_SYSWMEVENT || !e.syswm.msg || e.syswm.msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = e.syswm.msg->msg.x11.event;
  if (x.type != ClientMessage) return std::nullopt;
  const XClientMessageEvent& m = x.xclient;
  ::Display* d = m.display;
  DragHover h;
  h.window = m.window;
  if (m.message_type == XInternAtom(d, "XdndEnter", True)) {
    h.kind = DragHover::Kind::Enter;
    h.files = offers_files(d, m);
  } else if (m.message_type == XInternAtom(d, "XdndPosition", True)) {
    h.kind = DragHover::Kind::Move;
    h.root_x = int((m.data.l[2] >> 16) & 0xffff);
    h.root_y = int(m.data.l[2] & 0xffff);
  } else if (m.message_type == XInternAtom(d, "XdndLeave", True) ||
             m.message_type == XInternAtom(d, "XdndDrop", True)) {
    h.kind = DragHover::Kind::End;
  } else {
    return std::nullopt;
  }
  return h;
}

std::uint64_t native_window(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

}  // namespace sk::gui
