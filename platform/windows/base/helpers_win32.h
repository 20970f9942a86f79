#pragma once
// Small Win32 helpers called outside the platform object: this program's own
// arguments, locking the computer and the display-driver steps' warning box.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::windows {

// This program's command line as Windows splits it, the program's name first.
std::vector<std::string> own_arguments();

// Whether the computer was locked; a failure is logged.
bool lock_workstation();

// A warning box of the error's text, waited for; nothing when --quiet was given.
void show_message_box(std::string_view caption, const Error& error);

}  // namespace sk::windows
