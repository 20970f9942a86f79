#include "platform/x11/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sk::x11::testing {

namespace {
// A server that took the TERM while still starting up can sit on it; after a while
// it is killed, so a test never hangs in its teardown.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}
}  // namespace

Result<Xvfb> Xvfb::start(XvfbOptions options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error::format("pipe: {}", std::strerror(errno));
  std::vector<std::string> args = {"Xvfb",     "-displayfd", std::to_string(fds[1]),
                                   "-nolisten", "tcp",        "-noreset"};
  for (std::size_t i = 0; i < options.screens.size(); ++i) {
    args.push_back("-screen");
    args.push_back(std::to_string(i));
    args.push_back(options.screens[i]);
  }
  if (options.dpi > 0) {
    args.push_back("-dpi");
    args.push_back(std::to_string(options.dpi));
  }
  std::vector<char*> argv = argv_of(args);

  const pid_t pid = fork();
  if (pid < 0) return Error::format("fork: {}", std::strerror(errno));
  if (pid == 0) {
    // A server compiles its keymaps to /var/lib/xkb/server-NUMBER.xkm, and -displayfd takes the
    // first number free in the server's network namespace: servers of tests in namespaces of
    // their own all take :0 and would read and remove each other's keymaps. Where this may make
    // a mount namespace, the server gets that folder to itself.
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      mkdir("/var/lib/xkb", 0755);
      mount("sk-xkb", "/var/lib/xkb", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
    }
    fcntl(fds[1], F_SETFD, 0);  // the server writes its display number here
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    stop(pid);
    return Error("Xvfb did not start");
  }
  return Xvfb(pid, ":" + number);
}

Xvfb::Xvfb(Xvfb&& o) noexcept : pid_(o.pid_), display_(std::move(o.display_)) { o.pid_ = -1; }

Xvfb::~Xvfb() { stop(pid_); }

Result<void> set_keyboard_layout(const std::string& display, const std::string& layout) {
  std::vector<std::string> args = {"setxkbmap", "-display", display, layout};
  std::vector<char*> argv = argv_of(args);
  const pid_t pid = fork();
  if (pid < 0) return Error::format("fork: {}", std::strerror(errno));
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    execvp("setxkbmap", argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::format("waitpid: {}", std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Error::format("setxkbmap {} failed", layout);
  return {};
}

}  // namespace sk::x11::testing
