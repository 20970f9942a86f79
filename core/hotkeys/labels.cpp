#include "core/hotkeys/labels.h"

#include <string_view>

namespace sk::hotkeys {

std::string key_label(Key key) {
  switch (key) {
    case Key::Space: return "Space";
    case Key::Enter: return "Enter";
    case Key::Tab: return "Tab";
    case Key::Backspace: return "\u232b";
    case Key::Escape: return "Esc";
    case Key::ArrowUp: return "\u2191";
    case Key::ArrowDown: return "\u2193";
    case Key::ArrowLeft: return "\u2190";
    case Key::ArrowRight: return "\u2192";
    default: break;
  }
  std::string_view name = key_name(key);
  if (key >= Key::KeyA && key <= Key::KeyZ) return std::string(name.substr(3));
  if (key >= Key::Digit0 && key <= Key::Digit9) return std::string(name.substr(5));
  if (name.starts_with("Numpad")) return "Num " + std::string(name.substr(6));
  return std::string(name);
}

std::string button_label(MouseButton button) { return std::string(mouse_button_name(button)); }

}  // namespace sk::hotkeys

namespace sk::hotkey {

std::string chord_text(const Chord& chord, Os os) {
  bool mac = os == Os::MacOs;
  static constexpr std::string_view kWords[] = {"Ctrl", "Alt", "Shift", "Win"};
  static constexpr std::string_view kSymbols[] = {"\u2303", "\u2325", "\u21e7", "\u2318"};
  const bool held[] = {chord.control, chord.alt, chord.shift, chord.meta};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (!held[i]) continue;
    out += mac ? kSymbols[i] : kWords[i];
    if (!mac) out += '+';
  }
  out += hotkeys::key_label(chord.key);
  return out;
}

}  // namespace sk::hotkey
