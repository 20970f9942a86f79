#pragma once
// The system half of the person's enter and exit commands: start one, wait for it,
// log how it ended. commands_run.cpp counts them and picks the thread.

#include <string>
#include <utility>
#include <vector>

#include "app/runtime/features.h"

namespace sk::runtime {

// `vars` are already cleaned; they replace entries of the same name in the environment.
void run_command_and_wait(const CommandRun& run, const std::vector<std::pair<std::string, std::string>>& vars);

}  // namespace sk::runtime
