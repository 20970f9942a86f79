// Ours first: Xlib's macros would break the project's headers.
#include "tests/e2e/process.h"
#include "tests/e2e/x11_screen.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace sk::e2e {

Pointer settled(Screen& s, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  Pointer last = s.pointer();
  auto still_since = Clock::now();
  wait_until(
      [&] {
        const Pointer now = s.pointer();
        if (!(now == last)) {
          last = now;
          still_since = Clock::now();
        }
        return Clock::now() - still_since >= quiet;
      },
      limit);
  return last;
}

bool push_across(Screen& a, Screen& b, std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        a.move_to(1900, 540);
        if (!wait_until([&] { return a.pointer() == Pointer{1900, 540}; }, 2s)) return false;
        const Pointer b0 = b.pointer();
        a.move_by(19, 0);
        a.move_by(6, 0);
        return wait_until([&] { return !(b.pointer() == b0); }, 2s);
      },
      limit);
}

void Screen::type(const std::string& text) {
  const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L);
  int lowest = 0, highest = 0;
  XDisplayKeycodes(d_, &lowest, &highest);
  for (const unsigned char c : text) {
    const KeySym sym = c;  // a printable ASCII character is its own keysym
    // The lowest key that types it, plain or with Shift: the main keys come before the
    // keypad's, and "(" is Shift+9 rather than the keypad's own "(" key.
    KeyCode code = 0;
    bool shifted = false;
    for (int k = lowest; k <= highest && !code; ++k)
      for (int level : {0, 1})
        if (!code && XkbKeycodeToKeysym(d_, KeyCode(k), 0, level) == sym) code = KeyCode(k), shifted = level == 1;
    if (!code) continue;
    if (shifted) XTestFakeKeyEvent(d_, shift, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d_, shift, False, CurrentTime);
    XSync(d_, False);
  }
}

std::vector<XKeyEvent> Screen::key_events() {
  XSync(d_, False);
  std::vector<XKeyEvent> out;
  while (XPending(d_)) {
    XEvent e;
    XNextEvent(d_, &e);
    if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
    if (e.type == KeyPress || e.type == KeyRelease) out.push_back(e.xkey);
  }
  return out;
}

std::vector<XKeyEvent> Screen::presses() {
  std::vector<XKeyEvent> out = key_events();
  std::erase_if(out, [](const XKeyEvent& k) { return k.type != KeyPress; });
  return out;
}

std::string Screen::text_of(std::vector<XKeyEvent> presses) {
  std::string out;
  for (XKeyEvent& press : presses) {
    char buf[8];
    KeySym sym = NoSymbol;
    const int n = XLookupString(&press, buf, sizeof buf, &sym, nullptr);
    if (n == 1 && buf[0] >= 0x20 && buf[0] < 0x7f) out += buf[0];
  }
  return out;
}

}  // namespace sk::e2e
