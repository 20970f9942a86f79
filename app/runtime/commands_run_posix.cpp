// The person's commands through /bin/sh, standard input from /dev/null.

#include "app/runtime/commands_run_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/sys/spawn_posix.h"

extern char** environ;

namespace sk::runtime {

namespace {

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.substr(0, kv.first.size()) == kv.first &&
             entry[kv.first.size()] == '=';
    });
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

void run_command_and_wait(const CommandRun& run, const std::vector<std::pair<std::string, std::string>>& vars) {
  auto env = environment_with(vars);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string sh = "/bin/sh", dash_c = "-c", line = run.line;
  char* argv[] = {sh.data(), dash_c.data(), line.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = sys::spawn_program(pid, "/bin/sh", &actions, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    log::warn(kTarget, "{} command could not be started: {}", run.event, std::strerror(rc));
    return;
  }
  log::info(kTarget, "{} command started for {} ({})", run.event, run.peer, run.role);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    log::warn(kTarget, "{} command could not be waited for: {}", run.event, std::strerror(errno));
    return;
  }
  int code = 0;
  if (WIFEXITED(status)) code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  if (code != 0) log::warn(kTarget, "{} command ended with {}", run.event, fmt::format("exit code: {}", code));
}

}  // namespace sk::runtime
