#pragma once
// What a chord already does on this computer's system, as a warning for people.

#include <optional>
#include <string>

#include "core/config/keys/hotkey.h"
#include "core/device/device_info.h"

namespace sk::hotkeys {

// The first warning that fits the chord, or none.
std::optional<std::string> hotkey_explanations(const Chord& chord, Os os);

}  // namespace sk::hotkeys
