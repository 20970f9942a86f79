#pragma once
// The start-up step that starts this program again with administrator rights when
// the settings ask for them: only where this computer can give them and this copy
// has none, with its log lines.

#include <string>
#include <vector>

#include "platform/api/platform.h"

namespace sk::main {

// True when the elevated copy was started and this one ends; false when it carries
// on as it is (not asked, nothing to gain, or the start failed).
bool restart_elevated(bool asked, Platform& platform, std::vector<std::string> args);

}  // namespace sk::main
