/*
 * Holds the name tables for keys and mouse buttons and converts between codes and names. Going
 * from code to name is an array access, with out-of-range codes mapped to the last entry, Unknown.
 * Going from key name to code uses an index, built at compile time, that groups the codes by name
 * length. Static assertions tie the key table to the numbering the rest relies on.
 */
#include "core/config/keys/keys.h"

#include <array>

namespace sk {
namespace {

// Must list the names in exactly the order of enum Key, because the position is the code.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL",
    "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX",
    "KeyY", "KeyZ", "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7",
    "Digit8", "Digit9", "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
    "Semicolon", "Quote", "Comma", "Period", "Slash", "IntlBackslash", "IntlRo", "IntlYen",
    "Space", "Enter", "Tab", "Backspace", "Escape", "CapsLock", "ShiftLeft", "ShiftRight",
    "ControlLeft", "ControlRight", "AltLeft", "AltRight", "MetaLeft", "MetaRight", "ContextMenu",
    "Fn", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14",
    "F15", "F16", "F17", "F18", "F19", "F20", "Insert", "Delete", "Home", "End", "PageUp",
    "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "NumLock", "Numpad0", "Numpad1",
    "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9",
    "NumpadDecimal", "NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDivide",
    "NumpadEnter", "NumpadEqual", "NumpadComma", "PrintScreen", "ScrollLock", "Pause",
    "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "Lang1", "Lang2", "MediaPlayPause",
    "MediaTrackNext", "MediaTrackPrevious", "MediaStop", "Unknown"};

constexpr std::array<std::string_view, kMouseButtonCount> kButtonNames = {
    "Left", "Right", "Middle", "Back", "Forward", "Unknown"};

// Key codes grouped by the length of their names, so a lookup compares only
// names of the right length. Built once at compile time.
constexpr std::size_t kMaxKeyNameLength = 18;

// The codes of names with length n lie in codes from start[n] up to, but not including, start[n +
// 1]. Lengths 0 to 18 and the closing end entry need 20 starts.
struct LengthIndex {
  std::array<std::uint8_t, kKeyCount> codes{};
  std::array<std::uint8_t, kMaxKeyNameLength + 2> start{};
};

// Makes one pass over the table per length. No name has 0 or 1 characters, and ten have 2 (Fn and
// F1 to F9), so start[2] is 0 and start[3] is 10. Every offset is at most 127 and fits a byte.
constexpr LengthIndex make_length_index() {
  LengthIndex index;
  std::size_t at = 0;
  for (std::size_t len = 0; len <= kMaxKeyNameLength; ++len) {
    index.start[len] = static_cast<std::uint8_t>(at);
    for (std::size_t code = 0; code + 1 < kKeyCount; ++code) {  // Unknown is the fallback
      if (kKeyNames[code].size() == len) index.codes[at++] = static_cast<std::uint8_t>(code);
    }
  }
  index.start[kMaxKeyNameLength + 1] = static_cast<std::uint8_t>(at);
  return index;
}

constexpr LengthIndex kByLength = make_length_index();

// A longer name would be left out of the index without notice, and its lookup would give Unknown.
constexpr bool longest_name_fits() {
  for (auto n : kKeyNames)
    if (n.size() > kMaxKeyNameLength) return false;
  return true;
}
static_assert(longest_name_fits());
// A name missing or added before these positions shifts them and stops the build. Two swapped
// names elsewhere would pass.
static_assert(kKeyNames[56] == "ShiftLeft" && kKeyNames[63] == "MetaRight");
static_assert(kKeyNames[127] == "Unknown");

}  // namespace

std::string_view key_name(Key key) {
  auto code = static_cast<std::size_t>(key);
  return code < kKeyCount ? kKeyNames[code] : kKeyNames[kKeyCount - 1];
}

std::string_view mouse_button_name(MouseButton button) {
  auto code = static_cast<std::size_t>(button);
  return code < kMouseButtonCount ? kButtonNames[code] : kButtonNames[kMouseButtonCount - 1];
}

namespace protocol {

// For "End" the range is 10 to 23, so 13 names at most are compared. "Unknown" is not in the index
// and reaches the final return, which gives the same answer.
Key key_variant_id(std::string_view name) {
  // The upper bound also protects the start array: for length 18 the end is read from start[19],
  // its last element.
  if (name.empty() || name.size() > kMaxKeyNameLength) return Key::Unknown;
  const std::size_t first = kByLength.start[name.size()];
  const std::size_t last = kByLength.start[name.size() + 1];
  for (std::size_t i = first; i < last; ++i) {
    const auto code = kByLength.codes[i];
    if (kKeyNames[code] == name) return static_cast<Key>(code);
  }
  return Key::Unknown;
}

MouseButton mouse_button_variant_id(std::string_view name) {
  // Stops before Unknown, which the fallback return covers.
  for (std::size_t code = 0; code + 1 < kMouseButtonCount; ++code) {
    if (kButtonNames[code] == name) return static_cast<MouseButton>(code);
  }
  return MouseButton::Unknown;
}

}  // namespace protocol
}  // namespace sk
