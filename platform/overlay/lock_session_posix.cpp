#include <spawn.h>
#include <sys/wait.h>

#include "core/base/log.h"
#include "core/sys/spawn_posix.h"
#include "platform/overlay/overlay.h"

extern char** environ;

namespace sk::overlay {

void lock_session() {
  // The desktop's own lock: the session is locked before anyone can see past the curtain.
  char arg0[] = "loginctl", arg1[] = "lock-session";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid = 0;
  if (sys::spawn_program(pid, "loginctl", nullptr, argv, environ, {.on_path = true}) != 0) {
    log::warn("skerrivale_platform::x11", "could not lock this computer: loginctl would not start");
    return;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    log::warn("skerrivale_platform::x11", "could not lock this computer: loginctl failed");
}

}  // namespace sk::overlay
