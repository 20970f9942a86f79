#pragma once
// The engine's fixed way home, and the chord that gives it.

#include "core/config/keys/hotkey.h"

namespace sk::hotkeys {

// Control, Alt and Escape, whatever else is held: the way home (and out of a driven
// picture), tried before the hotkeys, so no hotkey can take it.
constexpr bool is_way_home(const Chord& c) { return c.control && c.alt && c.key == Key::Escape; }

}  // namespace sk::hotkeys
