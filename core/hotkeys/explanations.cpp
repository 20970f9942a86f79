/*
 * Explains to the user what a key chord already does on a given system, before it is taken as a
 * hotkey. hotkey_explanations asks in a fixed order and returns the first answer: the program's
 * own way home, then what the system does with the chord, then characters it types, then common
 * app shortcuts. The system's part comes from one function per system, which compares the chord
 * with exact sets of modifiers. A chord that matches nothing gets no text.
 */
#include "core/hotkeys/explanations.h"

#include <fmt/format.h>

#include "core/hotkeys/labels.h"
#include "core/hotkeys/way_home.h"

namespace sk::hotkeys {

namespace {

// Which modifiers a rule asks for; `exact` means no others.
struct Mods {
  // Designated initialisers must follow this order, and a modifier left out means it must not be
  // held.
  bool control = false, alt = false, shift = false, meta = false;
};
bool is(const Chord& c, Mods m) {
  return c.control == m.control && c.alt == m.alt && c.shift == m.shift && c.meta == m.meta;
}
// The named modifiers held; shift may or may not be.
bool is_any_shift(const Chord& c, Mods m) { return c.control == m.control && c.alt == m.alt && c.meta == m.meta; }

// Relies on the order of Key: whatever stands up to and including IntlYen counts as typing a
// character, so a key added before it is included too.
bool character_key(Key k) { return k <= Key::IntlYen; }
bool arrow(Key k) { return k == Key::ArrowUp || k == Key::ArrowDown || k == Key::ArrowLeft || k == Key::ArrowRight; }
// `lo` and `hi` are the numbers on the keys, counted from 1, and F1 to F12 must be consecutive in
// Key. F5 with 1 and 12 gives i = 4, which lies within 0 to 11.
bool function_key(Key k, int lo, int hi) {
  int i = int(k) - int(Key::F1);
  return i >= lo - 1 && i <= hi - 1 && int(k) >= int(Key::F1) && int(k) <= int(Key::F12);
}
template <typename... K>
bool one_of(Key k, K... ks) {
  return ((k == ks) || ...);
}

// `meta` is the Windows key in the Windows rules and Command in the macOS ones.
constexpr Mods kMeta{.meta = true}, kAlt{.alt = true}, kCtrl{.control = true};
constexpr Mods kCtrlAlt{.control = true, .alt = true}, kAltShift{.alt = true, .shift = true};
constexpr Mods kMetaShift{.shift = true, .meta = true}, kNone{};

// Returns a literal or null. The text is set between a colon and a full stop by the caller, so it
// carries no full stop of its own.
const char* windows_reason(const Chord& c) {
  Key k = c.key;
  if (k == Key::Delete && is(c, kCtrlAlt))
    return "Windows keeps it to itself, so nothing else ever hears it; Ctrl+Alt+End sends it to a PC the pointer is on";
  if (k == Key::KeyL && is(c, kMeta)) return "Windows locks the screen with it, and nothing else ever hears it";
  if (k == Key::Escape && is(c, {.control = true, .shift = true})) return "Windows opens Task Manager with it";
  if ((is(c, kAlt) && one_of(k, Key::Tab, Key::F4)) || (is(c, kMeta) && k == Key::Tab) ||
      (is(c, kAltShift) && k == Key::Tab))
    return "Windows switches and closes windows with it";
  if ((is(c, kCtrl) && k == Key::Escape) ||
      (is(c, kMeta) && one_of(k, Key::KeyD, Key::KeyE, Key::KeyI, Key::KeyR, Key::KeyS, Key::KeyV, Key::KeyX)))
    return "Windows opens the Start menu, the desktop and its own tools with the Windows key";
  if (is(c, kMeta) && arrow(k)) return "Windows snaps windows to the sides of the screen with it";
  // Modifiers are matched exactly, so Win+S has already been answered as one of the system's tools
  // above, and only Win+Shift+S arrives here.
  if ((k == Key::PrintScreen && (is(c, kNone) || is(c, kMeta))) || (k == Key::KeyS && is(c, kMetaShift)))
    return "Windows takes screenshots with it";
  return nullptr;
}

const char* linux_reason(const Chord& c) {
  Key k = c.key;
  if (k == Key::KeyL && (is(c, kCtrlAlt) || is(c, kMeta))) return "the desktop locks the screen with it";
  if (is(c, kCtrlAlt) && one_of(k, Key::Backspace, Key::Delete))
    return "the desktop logs out, or restarts the display, with it";
  // Ctrl+Alt+F4 belongs here and not to the window keys below, because those want Alt alone.
  if (is(c, kCtrlAlt) && function_key(k, 1, 12))
    return "Linux switches to a text console with it, and away from the desktop";
  if ((is(c, kAlt) && one_of(k, Key::Tab, Key::F2, Key::F4)) || (is(c, kMeta) && k == Key::Tab) ||
      (is(c, kAltShift) && k == Key::Tab))
    return "the desktop switches, opens and closes windows with it";
  return nullptr;
}

const char* mac_reason(const Chord& c) {
  Key k = c.key;
  if (k == Key::Tab && (is(c, kMeta) || is(c, kMetaShift))) return "macOS switches apps with it";
  if (k == Key::Escape && is(c, {.alt = true, .meta = true})) return "macOS opens Force Quit with it";
  // Only with Control held as well; plain Command+Q gets no reason here and is left to the app
  // shortcuts.
  if (k == Key::KeyQ && is(c, {.control = true, .meta = true})) return "macOS locks the screen with it";
  if (k == Key::Space && (is(c, kMeta) || is(c, kCtrl))) return "macOS opens Spotlight or changes the input source with it";
  if (is(c, kMetaShift) && one_of(k, Key::Digit3, Key::Digit4, Key::Digit5)) return "macOS takes screenshots with it";
  if (is(c, kCtrl) && arrow(k)) return "macOS moves between Spaces and opens Mission Control with it";
  return nullptr;
}

}  // namespace

std::optional<std::string> hotkey_explanations(const Chord& c, Os os) {
  std::string text = hotkey::chord_text(c, os);
  // Asked before the system's own uses, so the way home is explained the same on every system.
  if (is_way_home(c))
    return fmt::format("{} is Skerrivale's own way home: while the pointer is on another computer it always brings it "
                       "back, and does nothing else.",
                       text);
  // An unknown system has no list, so its chords can still get the app shortcut text below, but
  // not a system reason.
  const char* reason = os == Os::Windows ? windows_reason(c)
                       : os == Os::Linux ? linux_reason(c)
                       : os == Os::MacOs ? mac_reason(c)
                                         : nullptr;
  if (reason)
    return fmt::format("{}: {}. As a hotkey it may never be heard, or it stops doing that here.", text, reason);
  if (character_key(c.key)) {
    const char* typing = nullptr;
    // Windows reports AltGr as Ctrl and Alt together, while the Linux and macOS rules look for Alt
    // alone. Shift is left open because it often selects a further character on the same key.
    if (os == Os::Windows && is_any_shift(c, kCtrlAlt)) typing = "AltGr";
    if (os == Os::Linux && is_any_shift(c, kAlt)) typing = "AltGr";
    if (os == Os::MacOs && is_any_shift(c, kAlt)) typing = "Option";
    if (typing)
      return fmt::format("{}: on many keyboards {} with this key types a character (€, @, a brace or an accent). While "
                         "it is a hotkey, that character cannot be typed here.",
                         text, typing);
    // Shift is left open here too, so Ctrl+Shift+T counts as well as Ctrl+T. Alt must be up, so no
    // chord fits both this rule and the typing one.
    bool shortcut = os == Os::MacOs ? is_any_shift(c, kMeta) : is_any_shift(c, kCtrl);
    if (shortcut)
      return fmt::format("{} is a shortcut most apps have (copy, paste, save, quit and the like). While it is a hotkey, "
                         "no app gets it.",
                         text);
  }
  // Reached, for example, by a letter with only Shift held, unless it is the way home.
  return std::nullopt;
}

}  // namespace sk::hotkeys
