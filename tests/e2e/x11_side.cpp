// The X side: XTest on display A as the person's hands, XQueryPointer and
// XQueryKeymap on both displays as what the person sees.

// Ours first: Xlib's macros (Bool, Status, None) would break the project's headers.
#include "tests/e2e/sides.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>

namespace sk::e2e {
namespace {

struct Pointer {
  int x = 0, y = 0;
  unsigned mask = 0;
  friend bool operator==(const Pointer& a, const Pointer& b) { return a.x == b.x && a.y == b.y; }
};

constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

class Screen {
 public:
  explicit Screen(::Display* d) : d_(d), root_(DefaultRootWindow(d)) {}
  ~Screen() {
    if (d_) XCloseDisplay(d_);
  }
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

// The pointer once it has stopped moving for a moment: what is still on its way has arrived.
Pointer settled(Screen& s) {
  Pointer last = s.pointer();
  auto still_since = Clock::now();
  wait_until(
      [&] {
        const Pointer now = s.pointer();
        if (!(now == last)) {
          last = now;
          still_since = Clock::now();
        }
        return Clock::now() - still_since >= kQuiet;
      },
      kStep);
  return last;
}

std::string at(const Pointer& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

class X11Sides final : public Sides {
 public:
  X11Sides(::Display* a, ::Display* b) : a_(a), b_(b) {
    a_.no_acceleration();
    b_.no_acceleration();
    a_.watch_keys();
  }

  std::string cross() override {
    // A push that A does not take as one is pushed again, as a person would.
    const bool crossed = wait_until(
        [&] {
          a_.move_to(1900, 540);
          if (!wait_until([&] { return a_.pointer() == Pointer{1900, 540}; }, 2s)) return false;
          const Pointer b0 = b_.pointer();
          a_.move_by(19, 0);
          a_.move_by(6, 0);
          return wait_until([&] { return !(b_.pointer() == b0); }, 2s);
        },
        kStep);
    if (!crossed) return "B's pointer did not move after the push";
    // What is left of the push may ride on the next motion: one small step takes it along.
    a_.move_by(1, 0);
    // A keeps its pointer parked; B's follows each further motion.
    const Pointer parked = settled(a_);
    for (int dx : {3, -2, 4}) {
      const Pointer before = settled(b_);
      a_.move_by(dx, 0);
      if (!wait_until([&] { return b_.pointer().x == before.x + dx; }, kStep))
        return "B's pointer did not follow by " + std::to_string(dx) + " (at " + at(b_.pointer()) + " from " +
               at(before) + ")";
    }
    if (!wait_until([&] { return a_.pointer() == parked; }, kStep))
      return "A's pointer left its parked place (" + at(a_.pointer()) + ", parked at " + at(parked) + ")";
    return {};
  }

  std::string keys() override {
    (void)a_.keys_seen();
    a_.key(XK_a, true);
    if (!wait_until([&] { return b_.key_down(XK_a); }, kStep)) return "the key did not go down on B";
    a_.key(XK_a, false);
    if (!wait_until([&] { return !b_.key_down(XK_a); }, kStep)) return "the key did not come up on B";
    if (a_.keys_seen() != 0) return "the key reached a client of display A";
    return {};
  }

  std::string home() override {
    a_.key(XK_Control_L, true);
    a_.key(XK_Alt_L, true);
    a_.key(XK_h, true);
    a_.key(XK_h, false);
    a_.key(XK_Alt_L, false);
    a_.key(XK_Control_L, false);
    if (!wait_until([&] { return !b_.any_key_down(); }, kStep)) return "a key stayed held on B after the hotkey";
    // A's pointer moves again, and B's no longer follows.
    const Pointer a1 = settled(a_), b1 = b_.pointer();
    a_.move_by(-4, 0);
    a_.move_by(-4, 0);
    if (!wait_until([&] { return a_.pointer().x == a1.x - 8; }, kStep))
      return "A's pointer did not move again after the hotkey (at " + at(a_.pointer()) + " from " + at(a1) + ")";
    if (!(b_.pointer() == b1)) return "B's pointer still follows A after the hotkey";
    return {};
  }

  std::string kill_a_holding(Program& a) override {
    if (auto why = cross(); !why.empty()) return why;
    a_.key(XK_Shift_L, true);
    a_.button(1, true);
    if (!wait_until([&] { return b_.key_down(XK_Shift_L) && (b_.pointer().mask & Button1Mask); }, kStep))
      return "B did not hold the key and the button";
    a.kill_hard();
    if (!wait_until([&] { return b_.nothing_held(); }, kStep)) return "B kept a key or button held after A was killed";
    a_.key(XK_Shift_L, false);
    a_.button(1, false);
    if (!wait_until([&] { return a_.nothing_held() && b_.nothing_held(); }, kStep))
      return "something stayed held on a display";
    return {};
  }

  std::string kill_b_away(Program& b) override {
    if (auto why = cross(); !why.empty()) return why;
    b.kill_hard();
    if (!wait_until([&] { return a_.pointer_free(); }, kStep)) return "A's pointer did not come home free";
    if (!a_.nothing_held()) return "something stayed held on A";
    const Pointer before = a_.pointer();
    a_.move_by(-7, 0);
    if (!wait_until([&] { return !(a_.pointer() == before); }, kStep)) return "A's pointer does not move at home";
    return {};
  }

 private:
  Screen a_, b_;
};

}  // namespace

std::unique_ptr<Sides> x11_sides(const std::string& display_a, const std::string& display_b, std::string* error) {
  ::Display* da = XOpenDisplay(display_a.c_str());
  ::Display* db = XOpenDisplay(display_b.c_str());
  int ev, er, maj, min;
  if (!da || !db || !XTestQueryExtension(da, &ev, &er, &maj, &min)) {
    *error = "cannot open displays " + display_a + " and " + display_b + " with XTest";
    if (da) XCloseDisplay(da);
    if (db) XCloseDisplay(db);
    return nullptr;
  }
  return std::make_unique<X11Sides>(da, db);
}

}  // namespace sk::e2e
