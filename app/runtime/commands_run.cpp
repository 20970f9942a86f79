// The person's enter and exit commands: each runs through the system's shell on a
// thread of its own that waits for it and logs how it ended.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "app/runtime/commands_run_system.h"
#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::runtime {

namespace {

// Commands of this process that have not ended; a command that never ends holds its slot.
// A cap on them, because a command that hangs would otherwise leave one more process and
// thread behind at every crossing of the pointer, without end.
std::atomic<int> running{0};

constexpr std::size_t kCommandStack = 2 * 1024 * 1024;

}  // namespace

int user_commands_running() { return running.load(); }

void start_user_command(CommandRun run) {
  int now = running.load();
  do {
    if (now >= kMaxCommandsRunning) {
      log::warn(kTarget, "{} command could not be started: {}", run.event,
                fmt::format("{} commands are still running", kMaxCommandsRunning));
      return;
    }
  } while (!running.compare_exchange_weak(now, now + 1));
  std::vector<std::pair<std::string, std::string>> vars{{"SKERRIVALE_EVENT", clean_command_value(run.event)},
                                                        {"SKERRIVALE_ROLE", clean_command_value(run.role)},
                                                        {"SKERRIVALE_PEER", clean_command_value(run.peer)},
                                                        {"SKERRIVALE_PEER_ID", clean_command_value(run.peer_id)}};
  auto body = [run, vars = std::move(vars)] {
    run_command_and_wait(run, vars);
    running.fetch_sub(1);
  };
  auto t = Thread::spawn("skerrivale-command", std::move(body), kCommandStack);
  if (!t) {
    running.fetch_sub(1);
    log::warn(kTarget, "{} command could not be started: {}", run.event, t.error());
    return;
  }
  t->detach();
}

}  // namespace sk::runtime
