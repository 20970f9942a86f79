// Starting the browser on POSIX: posix_spawnp, never a shell.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/account/sign_in/browser.h"
#include "core/util/text.h"

extern char** environ;

namespace sk::account {

Status open_in_browser(const std::string& url) {
  if (!util::is_http_url(url)) return Error("only http and https addresses are opened");
  const char* chosen = std::getenv("SKERRIVALE_BROWSER");
  const std::vector<std::string> args = browser_args(url, chosen ? chosen : "");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error::format("cannot start {}: {}", args[0], std::strerror(rc));
  // Collected aside so that no zombie stays; the browser may run for long.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace sk::account
