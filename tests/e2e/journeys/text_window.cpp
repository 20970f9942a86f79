// Ours first: Xlib's macros would break the project's headers.
#include "tests/e2e/person.h"
#include "tests/e2e/journeys/text_window.h"

#include <X11/Xutil.h>

namespace sk::e2e {

std::unique_ptr<TextWindow> TextWindow::open(const std::string& display, const std::string& title, std::string& why) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) {
    why = "cannot open " + display + " for a window to type into";
    return nullptr;
  }
  const int screen = DefaultScreen(d);
  const ::Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 200, 200, 480, 80, 1, BlackPixel(d, screen),
                                         WhitePixel(d, screen));
  XStoreName(d, w, title.c_str());
  // Events are chosen before the window is mapped; otherwise the MapNotify awaited below could be
  // missed.
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapRaised(d, w);
  // From here the object owns window and connection, so each early return below also closes them.
  std::unique_ptr<TextWindow> tw(new TextWindow(d, w));
  bool mapped = false;
  const bool shown = wait_until(
      [&] {
        while (XPending(d)) {
          XEvent e;
          XNextEvent(d, &e);
          mapped |= e.type == MapNotify;
        }
        return mapped;
      },
      kWait);
  if (!shown) {
    why = "the window to type into never showed on " + display;
    return nullptr;
  }
  // X refuses the focus to a window that is not viewable with a BadMatch error, which by default
  // ends the process, hence the wait for the mapping first.
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  if (!tw->focused()) {
    why = "the window to type into on " + display + " did not get the keyboard focus";
    return nullptr;
  }
  return tw;
}

TextWindow::~TextWindow() {
  XDestroyWindow(d_, w_);
  XCloseDisplay(d_);
}

bool TextWindow::focused() {
  ::Window f = 0;
  int revert = 0;
  XGetInputFocus(d_, &f, &revert);
  return f == w_;
}

void TextWindow::read() {
  // Brings in the events the server has already sent, so that the getters, which all read first,
  // answer with the latest keys.
  XSync(d_, False);
  while (XPending(d_)) {
    XEvent e;
    XNextEvent(d_, &e);
    // A key the typing side lends a character to changes the map as it goes.
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    if (e.type != KeyPress) continue;
    char buf[8];
    KeySym sym = NoSymbol;
    const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
    keys_.push_back(sym);
    // Index 0 ignores Shift: Shift+A is kept as XK_a with ShiftMask here, but as XK_A in keys_.
    // Masking the state drops Caps Lock, Num Lock and mouse buttons, so they do not upset
    // comparisons.
    presses_.push_back({XLookupKeysym(&e.xkey, 0), e.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)});
    // Only single printable ASCII characters become text: Return (0x0d) and Ctrl+A (0x01) are left
    // out here, though both stay in keys_ and presses_.
    if (n == 1 && buf[0] >= 0x20 && buf[0] < 0x7f) text_ += buf[0];
  }
}

std::string TextWindow::text() {
  read();
  return text_;
}

std::vector<KeySym> TextWindow::keys() {
  read();
  return keys_;
}

std::vector<TextWindow::Press> TextWindow::presses() {
  read();
  return presses_;
}

}  // namespace sk::e2e
