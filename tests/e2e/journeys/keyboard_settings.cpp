// The Keyboard section between two PCs. Both switches rewrite keys only between a Mac
// and a PC, and Alder and Birch are both Linux: what the person sees here is that the
// section says so, and that whatever the switches say, the shortcuts typed on Alder's
// keyboard reach a window on Birch's screen as they were pressed. As it comes ("Swap
// Cmd and Ctrl across platforms" off, "Translate shortcuts across platforms" on),
// then with the swap clicked on, then with the translation clicked off, the pointer
// crosses, the same shortcuts are typed, and Birch's window gets each key with the
// same modifiers.

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/text_window.h"

namespace sk::e2e {
namespace {

using Press = TextWindow::Press;

const char* const kSwap = "Swap Cmd and Ctrl across platforms";
const char* const kTranslate = "Translate shortcuts across platforms";

// The section's words, as the window draws them.
const char* const kTexts[] = {
    "Keys are rewritten as they cross, so the other computer is sent what it expects rather than what your keyboard "
    "did. These apply between a Mac and a PC; two Macs or two PCs already agree, and nothing is changed for them "
    "however these are set.",
    "Applies when a Mac is driving a PC, or a PC a Mac. Two PCs agree about Ctrl already. With this on, Ctrl is the "
    "other computer's Cmd, so Ctrl+C copies; the key beside it sends the real Control that a terminal needs, so "
    "Win+C is what interrupts a running command on a Mac. With it off the two are the other way round: Ctrl+C "
    "interrupts and Win+C copies. Either way, while a terminal is in front on the Mac, Ctrl is the real Control, so "
    "Ctrl+C interrupts and Ctrl+R searches, and Ctrl+Shift+C and Ctrl+Shift+V copy and paste as they do in Windows "
    "Terminal. Which apps count as terminals is set on the Mac, under Terminals.",
    "Ctrl+Left becomes Option+Left, Home becomes Cmd+Left, Alt+Tab becomes Cmd+Tab and so on, between a Mac and a "
    "PC. A tap of the Windows key opens the Mac's applications, the way it opens the Start menu at home.",
};

// The shortcuts the switches would rewrite toward a Mac, each pressed in order and let
// go in reverse: Ctrl and the Windows key with C, Ctrl+Shift+C, Ctrl+Left, Home,
// Alt+Tab, and a tap of the Windows key alone.
struct Shortcut {
  const char* name;
  std::vector<KeySym> keys;
};
const Shortcut kShortcuts[] = {
    {"Ctrl+C", {XK_Control_L, XK_c}},
    {"Win+C", {XK_Super_L, XK_c}},
    {"Ctrl+Shift+C", {XK_Control_L, XK_Shift_L, XK_c}},
    {"Ctrl+Left", {XK_Control_L, XK_Left}},
    {"Home", {XK_Home}},
    {"Alt+Tab", {XK_Alt_L, XK_Tab}},
    {"Win", {XK_Super_L}},
};

unsigned modifier_of(KeySym k) {
  switch (k) {
    case XK_Shift_L: return ShiftMask;
    case XK_Control_L: return ControlMask;
    case XK_Alt_L: return Mod1Mask;
    case XK_Super_L: return Mod4Mask;
    default: return 0;
  }
}

// The presses a window gets for the shortcut as pressed: each key with the modifiers
// pressed before it.
std::vector<Press> as_pressed(const Shortcut& s) {
  std::vector<Press> out;
  unsigned held = 0;
  for (KeySym k : s.keys) {
    out.push_back({k, held});
    held |= modifier_of(k);
  }
  return out;
}

std::string press_text(const Press& p) {
  std::string out;
  if (p.modifiers & ControlMask) out += "Ctrl+";
  if (p.modifiers & ShiftMask) out += "Shift+";
  if (p.modifiers & Mod1Mask) out += "Alt+";
  if (p.modifiers & Mod4Mask) out += "Super+";
  const char* name = XKeysymToString(p.key);
  return out + (name ? name : "?");
}

std::string presses_text(const std::vector<Press>& v, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < v.size(); ++i) out += (out.empty() ? "" : " ") + press_text(v[i]);
  return out.empty() ? "nothing" : out;
}

// Over on Birch, the shortcuts typed on Alder reach the window on Birch as pressed.
std::string shortcuts_arrive(Person& a, Person& b, Edge side, TextWindow& on_b, const std::string& with) {
  if (auto why = crosses_at(a, b, side); !why.empty()) return why;
  if (!on_b.focused()) return "the window on Birch's screen lost the keyboard focus when the pointer came";
  for (const Shortcut& s : kShortcuts) {
    const std::size_t before = on_b.presses().size();
    const std::vector<Press> want = as_pressed(s);
    chord(*a.screen, s.keys);
    std::vector<Press> got;
    wait_until([&] { return (got = on_b.presses()).size() >= before + want.size(); }, kWait);
    if (!std::equal(want.begin(), want.end(), got.begin() + std::ptrdiff_t(std::min(before, got.size())),
                    got.end()))
      return "with " + with + ", " + s.name + " typed on Alder reached the window on Birch's screen as " +
             presses_text(got, before) + " rather than " + presses_text(want, 0);
    if (!wait_until([&] { return !b.screen->any_key_down(); }, kWait))
      return "with " + with + ", a key stayed held on Birch after " + s.name;
  }
  chord(*a.screen, {XK_Control_L, XK_Alt_L, XK_Escape});
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, pointer_on(b)); }, kWait))
    return "after Ctrl+Alt+Esc, Alder's window still says \"" + pointer_on(b) + "\"";
  return stays_on_a(*a.screen, *b.screen);
}

std::string keyboard_settings(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings"); !why.empty()) return why;
  const std::optional<Edge> side = wait_edge_towards(a, b);
  if (!side) return "the settings files do not place Birch beyond an edge of Alder";

  for (const char* text : kTexts) {
    const Find said = any_item(text, "label", Part::Page);
    if (auto why = scroll_to(a, "the words \"" + std::string(text).substr(0, 40) + "...\"", said); !why.empty())
      return why;
  }
  if (switch_shown(a, kSwap) != false || switch_shown(a, kTranslate) != true)
    return std::string("as the program comes, \"") + kSwap + "\" is not off or \"" + kTranslate + "\" is not on";
  j.say("Alder's Keyboard section says the switches apply only between a Mac and a PC; \"" + std::string(kSwap) +
        "\" is off and \"" + kTranslate + "\" on, as the program comes");

  std::string why;
  auto on_b = TextWindow::open(j.args().display_b, "Notes on Birch", why);
  if (!on_b) return why;
  std::string names;
  for (const Shortcut& s : kShortcuts) names += (names.empty() ? "" : ", ") + std::string(s.name);

  if (why = shortcuts_arrive(a, b, *side, *on_b, "the switches as they come"); !why.empty()) return why;
  j.say("as it comes, " + names + " typed on Alder reach a window on Birch as pressed");

  if (why = switch_to(a, kSwap, "swap_meta_control", true); !why.empty()) return why;
  if (why = shortcuts_arrive(a, b, *side, *on_b, "\"" + std::string(kSwap) + "\" on"); !why.empty()) return why;
  j.say("\"" + std::string(kSwap) + "\" clicked on: the same shortcuts still reach Birch as pressed, Ctrl as Ctrl");

  if (why = switch_to(a, kTranslate, "remap_shortcuts", false); !why.empty()) return why;
  if (why = shortcuts_arrive(a, b, *side, *on_b, "\"" + std::string(kTranslate) + "\" off"); !why.empty()) return why;
  j.say("\"" + std::string(kTranslate) + "\" clicked off: the same shortcuts still reach Birch as pressed");
  return {};
}

const bool registered = add_journey("keyboard_settings", keyboard_settings);

}  // namespace
}  // namespace sk::e2e
