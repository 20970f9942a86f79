#pragma once
// --install-display-driver and --remove-display-driver: the step on this
// system's driver setup, its log line and exit code. A failed step shows its
// warning box through `box`, which the program gives: Windows' own box there,
// the message window elsewhere.

#include <functional>
#include <string_view>

#include "core/base/error.h"

namespace sk::main {

using DriverBox = std::function<void(std::string_view title, const Error& e)>;

// 0 when the driver was installed (or removed), 1 when not.
int change_display_driver(bool install, const DriverBox& box);

}  // namespace sk::main
