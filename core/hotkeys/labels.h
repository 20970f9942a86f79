#pragma once
// How keys, buttons and chords are named for people.

#include <string>

#include "core/config/keys/hotkey.h"
#include "core/config/keys/keys.h"
#include "core/device/device_info.h"

namespace sk::hotkeys {

// "A", "7", "Esc", "←", "Num 5", "F5", ...
std::string key_label(Key key);
// "Left", "Right", "Middle", "Back", "Forward", "Unknown".
std::string button_label(MouseButton button);

}  // namespace sk::hotkeys

namespace sk::hotkey {

// "Ctrl+Alt+End" everywhere but on macOS, where it is "⌃⌥End".
std::string chord_text(const Chord& chord, Os os);

}  // namespace sk::hotkey
