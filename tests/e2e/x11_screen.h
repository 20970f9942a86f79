#pragma once
// One X display as the person sees and touches it: XTest for the hands,
// XQueryPointer and XQueryKeymap for the eyes. Include after the project's
// headers: Xlib's macros (Bool, Status, None) would break them.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace sk::e2e {

struct Pointer {
  int x = 0, y = 0;
  unsigned mask = 0;
  friend bool operator==(const Pointer& a, const Pointer& b) { return a.x == b.x && a.y == b.y; }
};

struct KeysSeen {
  int presses = 0, releases = 0;
  int with_modifiers = 0;  // of them, events that came with Shift, Ctrl, Alt or Super held
  KeysSeen& operator+=(const KeysSeen& o) {
    presses += o.presses;
    releases += o.releases;
    with_modifiers += o.with_modifiers;
    return *this;
  }
};

constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

class Screen {
 public:
  explicit Screen(::Display* d) : d_(d), root_(DefaultRootWindow(d)) {}
  ~Screen() {
    if (d_) XCloseDisplay(d_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  Pointer pointer() {
    ::Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned m = 0;
    XQueryPointer(d_, root_, &r, &c, &rx, &ry, &wx, &wy, &m);
    return {rx, ry, m};
  }
  bool any_key_down() {
    char keys[32];
    XQueryKeymap(d_, keys);
    return std::any_of(keys, keys + 32, [](char k) { return k != 0; });
  }
  bool key_down(KeySym sym) {
    char keys[32];
    XQueryKeymap(d_, keys);
    const KeyCode code = XKeysymToKeycode(d_, sym);
    return (keys[code / 8] >> (code % 8)) & 1;
  }
  bool nothing_held() { return !any_key_down() && (pointer().mask & kButtons) == 0; }
  int width() const { return DisplayWidth(d_, DefaultScreen(d_)); }
  int height() const { return DisplayHeight(d_, DefaultScreen(d_)); }
  // Relative steps only: an absolute XTest motion reaches raw-event readers as one huge step.
  void move_to(int x, int y) {
    const Pointer p = pointer();
    move_by(x - p.x, y - p.y);
  }
  // Motion arrives as sent, whatever its size.
  void no_acceleration() {
    XChangePointerControl(d_, True, True, 1, 1, 0);
    XSync(d_, False);
  }
  // Sent, without waiting for the server.
  void send_step(int dx, int dy) {
    XTestFakeRelativeMotionEvent(d_, dx, dy, CurrentTime);
    XFlush(d_);
  }
  void move_by(int dx, int dy) {
    XTestFakeRelativeMotionEvent(d_, dx, dy, CurrentTime);
    XSync(d_, False);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, CurrentTime);
    XSync(d_, False);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(d_, b, down, CurrentTime);
    XSync(d_, False);
  }
  // Key events that reached the root window, as any client of the display would get them.
  void watch_keys() {
    XSelectInput(d_, root_, KeyPressMask | KeyReleaseMask);
    XSetInputFocus(d_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(d_, False);
  }
  int keys_seen() {
    XSync(d_, False);
    int n = 0;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      n += e.type == KeyPress || e.type == KeyRelease;
    }
    return n;
  }
  // The events of one key among them; the others are dropped.
  KeysSeen keys_seen(KeySym sym) {
    XSync(d_, False);
    const KeyCode code = XKeysymToKeycode(d_, sym);
    KeysSeen n;
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if ((e.type != KeyPress && e.type != KeyRelease) || e.xkey.keycode != code) continue;
      (e.type == KeyPress ? n.presses : n.releases) += 1;
      n.with_modifiers += (e.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask)) != 0;
    }
    return n;
  }
  // Types printable ASCII as a person on this display's layout would, with Shift
  // where the layout wants it.
  void type(const std::string& text);
  // The key presses that reached the root window since last asked.
  std::vector<XKeyEvent> presses();
  // The presses and the releases, in order.
  std::vector<XKeyEvent> key_events();
  // The printable characters those presses type, on their display's layout.
  static std::string text_of(std::vector<XKeyEvent> presses);
  std::string text_typed() { return text_of(presses()); }
  KeyCode keycode(KeySym sym) { return XKeysymToKeycode(d_, sym); }
  // Whether another client can take the pointer now.
  bool pointer_free() {
    const int got = XGrabPointer(d_, root_, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                 CurrentTime);
    if (got == GrabSuccess) XUngrabPointer(d_, CurrentTime);
    XSync(d_, False);
    return got == GrabSuccess;
  }

 private:
  ::Display* d_;
  ::Window root_;
};

// The pointer once it has stopped moving for a moment (quiet): what is still on its
// way has arrived.
Pointer settled(Screen& s, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

// Pushes A's pointer past its right edge until B's pointer moves; a push that A does
// not take as one is pushed again, as a person would. False when the time ran out.
bool push_across(Screen& a, Screen& b, std::chrono::milliseconds limit);

}  // namespace sk::e2e
