#pragma once
// The small window of one message with its OK, for a copy of the program that
// cannot show a window of its own: 420 by 140 points, not resizable, centred.

#include <string>

#include "core/base/error.h"
#include "platform/api/platform.h"

namespace sk::window {

// Until OK or the title bar's close ends it; the toolkit's error when it cannot
// open. `platform` gives the monitors' scale; none: one pixel a point.
Result<void> run_message_window(std::string text, PlatformPtr platform);

}  // namespace sk::window
