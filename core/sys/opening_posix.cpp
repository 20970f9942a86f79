/*
 * Starts a program through spawn_program and leaves a detached thread to wait for its end.
 */
#include "core/sys/opening.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/base/thread.h"
#include "core/sys/spawn_posix.h"

extern char** environ;

namespace sk::sys {

Status start_detached(const std::vector<std::string>& args, StartOptions options) {
  if (args.empty()) return Error("nothing to start");
  std::vector<char*> argv;
  // These pointers reach into the strings of args, which must stay unchanged until the spawn
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input_from_null) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = spawn_program(pid, argv[0], &actions, argv.data(), environ, {.on_path = true});
  posix_spawn_file_actions_destroy(&actions);
  // The spawn returns its error number, so strerror takes rc and not errno.
  if (rc != 0) return Error::format("cannot start {}: {}", args[0], std::strerror(rc));
  // pid is captured by value, as the thread outlives this call.
  std::thread([pid] {
    set_up_signal_stack();  // a fault from a used-up stack still leaves a crash record
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace sk::sys
