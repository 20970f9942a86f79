#pragma once
// The one rule for handing something to the desktop to open, shared by the window's
// opener and the sign-in's browser: web addresses only, xdg-open's argument list, and
// (here) the program started directly, never through a shell, its end collected aside.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::sys {

// The error for anything but an http or https address.
Status refuse_non_web(std::string_view url);

// xdg-open and its one argument: a path or an address. One starting with "-" gets "./"
// in front, so that it can never pass for an option.
std::vector<std::string> xdg_open_args(std::string_view target);

#ifndef _WIN32
struct StartOptions {
  bool input_from_null = false;  // standard input from /dev/null instead of ours
};

// Starts args[0] (looked up on PATH) with these arguments as they are, never through a
// shell, and returns without waiting; a thread of its own collects the child's end, so
// no zombie stays however long it runs.
Status start_detached(const std::vector<std::string>& args, StartOptions options = {});
#endif

}  // namespace sk::sys
