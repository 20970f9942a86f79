// The X side: XTest on display A as the person's hands, XQueryPointer and
// XQueryKeymap on both displays as what the person sees.

// Ours first: Xlib's macros (Bool, Status, None) would break the project's headers.
#include "tests/e2e/sides.h"
#include "tests/e2e/x11_screen.h"

#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace sk::e2e {
namespace {

std::string at(const Pointer& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

class X11Sides final : public Sides {
 public:
  X11Sides(::Display* a, ::Display* b) : a_(a), b_(b) {
    a_.no_acceleration();
    b_.no_acceleration();
    a_.watch_keys();
    b_.watch_keys();
  }

  std::string cross() override {
    if (!push_across(a_, b_, kStep)) return "B's pointer did not move after the push";
    // What is left of the push may ride on the next motion: one small step takes it along.
    a_.move_by(1, 0);
    // A keeps its pointer parked; B's follows each further motion.
    const Pointer parked = settled(a_, kQuiet, kStep);
    for (int dx : {3, -2, 4}) {
      const Pointer before = settled(b_, kQuiet, kStep);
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

  // A on us, B on de (scripts/e2e): B's keys make other characters at several of
  // these places, and some of its characters want Shift let go or pressed.
  std::string typed_line() override {
    const std::string line = "#include <a+b> Zap, Yo-yo!";
    (void)b_.text_typed();
    a_.type(line);
    std::string got;
    wait_until([&] { return (got += b_.text_typed()).size() >= line.size(); }, kStep);
    if (got != line) return "\"" + line + "\" typed on A arrived on B as \"" + got + "\"";
    if (!wait_until([&] { return !b_.any_key_down(); }, kStep)) return "a key stayed held on B after the typed line";
    return {};
  }

  // Z on A's us keyboard is the key that makes y on B's de one: Ctrl+Alt+Z goes by
  // that key's place, as a shortcut does, and types nothing on B.
  std::string shortcut() override {
    (void)b_.presses();
    const KeyCode z = a_.keycode(XK_z);
    constexpr unsigned kCtrlAlt = ControlMask | Mod1Mask;
    std::vector<XKeyEvent> got;
    auto look = [&] {
      for (const XKeyEvent& k : b_.presses()) got.push_back(k);
      return std::any_of(got.begin(), got.end(), [&](const XKeyEvent& k) { return k.keycode == z; });
    };
    ctrl_alt(XK_z);
    wait_until(look, kStep);
    if (!wait_until([&] { return !b_.any_key_down(); }, kStep)) return "a key stayed held on B after Ctrl+Alt+Z";
    look();
    if (const std::string typed = Screen::text_of(got); !typed.empty())
      return "Ctrl+Alt+Z pressed on A typed \"" + typed + "\" on B";
    const bool as_shortcut = std::any_of(got.begin(), got.end(), [&](const XKeyEvent& k) {
      return k.keycode == z && (k.state & kCtrlAlt) == kCtrlAlt;
    });
    if (!as_shortcut) return "Ctrl+Alt+Z pressed on A did not reach B as its key with Control and Alt held";
    return {};
  }

  std::string home() override {
    ctrl_alt(XK_h);
    // Typed at once: the server may still be holding it back while A takes the keys home.
    if (auto why = typed_at_home("right after the hotkey"); !why.empty()) return why;
    if (!wait_until([&] { return !b_.any_key_down(); }, kStep)) return "a key stayed held on B after the hotkey";
    // A's pointer moves again, and B's no longer follows.
    const Pointer a1 = settled(a_, kQuiet, kStep), b1 = b_.pointer();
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
    return typed_at_home("after B went away");
  }

 private:
  // Ctrl+Alt with a key, pressed and let go on A.
  void ctrl_alt(KeySym k) {
    a_.key(XK_Control_L, true);
    a_.key(XK_Alt_L, true);
    a_.key(k, true);
    a_.key(k, false);
    a_.key(XK_Alt_L, false);
    a_.key(XK_Control_L, false);
  }

  // A key typed on A reaches A's own clients, down and up, with no modifier held,
  // and nothing of it shows on B.
  std::string typed_at_home(const std::string& when) {
    (void)a_.keys_seen();
    (void)b_.keys_seen();
    KeysSeen seen;
    bool on_b = false;
    auto look = [&] {
      seen += a_.keys_seen(XK_a);
      on_b |= b_.key_down(XK_a);
    };
    a_.key(XK_a, true);
    if (!wait_until([&] { return look(), seen.presses > 0; }, kStep))
      return "a key pressed on A " + when + " did not reach a client of display A";
    a_.key(XK_a, false);
    if (!wait_until([&] { return look(), seen.releases > 0; }, kStep))
      return "a key released on A " + when + " did not reach a client of display A";
    if (seen.presses != 1 || seen.releases != 1)
      return "a key typed on A " + when + " reached A's clients " + std::to_string(seen.presses) + " down and " +
             std::to_string(seen.releases) + " up";
    if (seen.with_modifiers != 0) return "a key typed on A " + when + " arrived with a modifier held";
    const KeysSeen b = b_.keys_seen(XK_a);
    if (on_b || b.presses + b.releases != 0) return "a key typed on A " + when + " reached B";
    return {};
  }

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
