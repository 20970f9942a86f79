// The person's commands through cmd.exe without a console window.

#include "app/runtime/commands_run_system.h"

#include "platform/windows/shell/user_command.h"

namespace sk::runtime {

void run_command_and_wait(const CommandRun& run, const std::vector<std::pair<std::string, std::string>>& vars) {
  // The runner logs under the runtime's target, as the other systems' form does.
  windows::run_user_command({run.event, run.role, run.peer, run.line, vars});
}

}  // namespace sk::runtime
