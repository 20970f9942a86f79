#pragma once
// Which hotkey ends this computer's being a screen for the computer driving it,
// for the hint shown over a full-screen watched screen.

#include <optional>
#include <string>
#include <vector>

#include "core/config/keys/hotkey.h"
#include "core/view/view.h"

namespace sk::ui {

// Extending computers connected directly, by name then id: where next_driver goes.
std::vector<std::string> next_driver_order(const View& v);
// Whether the hotkey would end being a screen for `driver`.
bool hotkey_ends_screen(const std::string& driver, const View& v, const Hotkey& hotkey);

namespace watch {
// The chord's text of the first such hotkey: the settings' list, then the
// built-in ones; none while nobody drives this computer.
std::optional<std::string> stop_screen_chord(const View& v);
}  // namespace watch

}  // namespace sk::ui
