/*
 * Wraps posix_spawn and posix_spawnp with attributes that empty the child's signal mask and reset
 * its signal actions.
 */
#include "core/sys/spawn_posix.h"

#include <signal.h>

namespace sk::sys {

int spawn_program(pid_t& pid, const char* program, const posix_spawn_file_actions_t* actions, char* const argv[],
                  char* const envp[], SpawnOptions options) {
  posix_spawnattr_t attr;
  if (const int rc = ::posix_spawnattr_init(&attr); rc != 0) return rc;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);  // SIGKILL and SIGSTOP cannot be changed; the child skips them
  // The two signal sets below take effect only with these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_session) flags |= POSIX_SPAWN_SETSID;
  // Each step runs only while rc is 0, so the first error is returned and the attributes are still
  // destroyed.
  int rc = ::posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attr, flags);
  if (rc == 0)
    rc = options.on_path ? ::posix_spawnp(&pid, program, actions, &attr, argv, envp)
                         : ::posix_spawn(&pid, program, actions, &attr, argv, envp);
  ::posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace sk::sys
