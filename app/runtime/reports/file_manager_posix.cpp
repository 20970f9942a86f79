#include "app/runtime/reports/file_manager.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "core/sys/spawn_posix.h"

extern char** environ;

namespace sk::runtime {

Status show_in_file_manager(const std::filesystem::path& file) {
  std::string folder = file.parent_path().string();
  char arg0[] = "xdg-open";
  char* argv[] = {arg0, folder.data(), nullptr};
  pid_t pid = 0;
  // The folder is one argument, never a command line.
  if (int e = sys::spawn_program(pid, "xdg-open", nullptr, argv, environ, {.on_path = true}); e != 0)
    return Error::format("xdg-open would not start: {}", std::strerror(e));
  // xdg-open hands the folder on and ends; nobody waits for the file manager.
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error("xdg-open failed");
  return {};
}

}  // namespace sk::runtime
