#pragma once
// What the program's start-up asks of the system it runs on: holding Ctrl+C and
// the console's end for the thread that stops the run, the system's words for
// the report's about line, and whether the platform object is the desktop's.

#include "core/base/error.h"
#include "platform/api/platform.h"

#include <string>

namespace sk::main {

// Called first in main: from here on Ctrl+C and the console's end wait for
// wait_for_stop (and a window going mid-write is no end of the program).
void hold_stop_events();

// Blocks the calling thread until Ctrl+C or the console's end.
void wait_for_stop();

// Nobody will call wait_for_stop: the events end the process the system's way.
void release_stop_events();

// The system and machine of the about line, "{} {}".
std::string system_words();

// Whether the platform object drives this desktop (not the in-memory one).
bool drives_desktop(const Platform& platform);

}  // namespace sk::main
