#pragma once
// Starting another program on POSIX. This program blocks the stop signals in every thread
// (sigwait takes them) and ignores SIGPIPE; a child keeps both across exec unless told
// otherwise, and then a plain kill, Ctrl+C or a hang-up would never end it. Every start
// goes through here so that each child begins with no signal blocked and every signal at
// its default action.

#include <spawn.h>
#include <sys/types.h>

namespace sk::sys {

struct SpawnOptions {
  bool on_path = false;      // look `program` up on PATH, as posix_spawnp does
  bool own_session = false;  // a session of its own (setsid), to outlive this program's terminal
};

// posix_spawn with a clean signal state. `actions` may be null. Returns 0, or the error
// number as posix_spawn does.
int spawn_program(pid_t& pid, const char* program, const posix_spawn_file_actions_t* actions, char* const argv[],
                  char* const envp[], SpawnOptions options = {});

}  // namespace sk::sys
