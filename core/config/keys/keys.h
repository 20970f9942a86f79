#pragma once
// Keyboard keys and mouse buttons as every document of the system names them.
// A key's code is its position in the name table; the names are the physical-key
// codes of the W3C UI Events keyboard standard. Settings, window requests, peer
// messages and the service pipe all share these two tables.

#include <cstdint>
#include <string_view>

namespace sk {

enum class Key : std::uint8_t {
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM, KeyN, KeyO, KeyP,
  KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ, Digit0, Digit1, Digit2, Digit3,
  Digit4, Digit5, Digit6, Digit7, Digit8, Digit9, Backquote, Minus, Equal, BracketLeft,
  BracketRight, Backslash, Semicolon, Quote, Comma, Period, Slash, IntlBackslash, IntlRo, IntlYen,
  Space, Enter, Tab, Backspace, Escape, CapsLock, ShiftLeft, ShiftRight, ControlLeft, ControlRight,
  AltLeft, AltRight, MetaLeft, MetaRight, ContextMenu, Fn, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10,
  F11, F12, F13, F14, F15, F16, F17, F18, F19, F20, Insert, Delete, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4,
  Numpad5, Numpad6, Numpad7, Numpad8, Numpad9, NumpadDecimal, NumpadAdd, NumpadSubtract,
  NumpadMultiply, NumpadDivide, NumpadEnter, NumpadEqual, NumpadComma, PrintScreen, ScrollLock,
  Pause, AudioVolumeUp, AudioVolumeDown, AudioVolumeMute, Lang1, Lang2, MediaPlayPause,
  MediaTrackNext, MediaTrackPrevious, MediaStop, Unknown
};

inline constexpr int kKeyCount = 128;
// The eight modifiers are contiguous: Shift, Control, Alt, Meta, left before right.
inline constexpr Key kFirstModifierKey = Key::ShiftLeft;
inline constexpr Key kLastModifierKey = Key::MetaRight;

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Unknown };

inline constexpr int kMouseButtonCount = 6;

// The name at the value's code; every value has one, Unknown included.
std::string_view key_name(Key key);
std::string_view mouse_button_name(MouseButton button);

// A key from a raw code byte; codes beyond the table are Unknown.
constexpr Key key_from_code(std::uint8_t code) {
  return code < kKeyCount ? static_cast<Key>(code) : Key::Unknown;
}
constexpr MouseButton mouse_button_from_code(std::uint8_t code) {
  return code < kMouseButtonCount ? static_cast<MouseButton>(code) : MouseButton::Unknown;
}

constexpr bool is_modifier_key(Key key) {
  return key >= kFirstModifierKey && key <= kLastModifierKey;
}

namespace protocol {

// Exact, case-sensitive lookups that never fail: any other name is Unknown.
// They compare in place and allocate nothing.
Key key_variant_id(std::string_view name);
MouseButton mouse_button_variant_id(std::string_view name);

}  // namespace protocol
}  // namespace sk
