// Servers of tests that run in network namespaces of their own: each takes :0 in its own, and
// still keeps the keymaps it compiles to itself, and its socket stays out of the machine's own
// socket folder, where :0 may be a real display's.

#include "platform/x11/testing/xvfb.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sk::x11::testing {
namespace {

constexpr const char* kSocketFolder = "/tmp/.X11-unix";

// What a child sends up once its server is up: the display's number and the socket it made.
struct Started {
  int number = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// In a child: a network namespace, and a mount namespace whose socket folder is its own, for the
// server and the clients that set its layouts alike; then a server, and once `go` closes,
// layouts set one after another. The exit code says how it went: 0 all set, 1 no namespace,
// 2 no server, 3 a layout that did not load, 4 no socket where the clients look.
[[noreturn]] void server_in_a_namespace(int out, int go) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) ::_exit(1);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(1);
  // A /tmp of its own holds the folder: the machine may have no socket folder, and gets none.
  if (::mount("sk-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) ::_exit(1);
  if (::mkdir(kSocketFolder, 0) != 0 || ::chmod(kSocketFolder, 01777) != 0) ::_exit(1);
  auto server = Xvfb::start({{"320x240x24"}});
  if (!server.ok()) ::_exit(2);
  Started s;
  s.number = std::atoi(server->display().c_str() + 1);
  struct stat st {};
  if (::lstat((std::string(kSocketFolder) + "/X" + std::to_string(s.number)).c_str(), &st) != 0) ::_exit(4);
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  (void)!::write(out, &s, sizeof s);
  ::close(out);
  char c;
  while (::read(go, &c, 1) > 0) {
  }
  int code = 0;
  for (int i = 0; i < 12 && code == 0; ++i)
    if (!set_keyboard_layout(server->display(), i % 2 ? "us" : "de").ok()) code = 3;
  { auto gone = std::move(*server); }  // _exit runs no destructors: the server goes first
  ::_exit(code);
}

TEST(XvfbServers, OnOneNumberInNamespacesOfTheirOwnKeepTheirKeymapsAndTheirSockets) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network and mount namespaces";
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb here";
  constexpr int kServers = 8;
  std::vector<pid_t> children;
  std::vector<int> reads;
  std::vector<int> gos;
  // No assertion returns before every child is let go and waited for.
  for (int i = 0; i < kServers; ++i) {
    int up[2];
    int go[2];
    if (::pipe2(up, O_CLOEXEC) != 0) break;
    if (::pipe2(go, O_CLOEXEC) != 0) {
      ::close(up[0]);
      ::close(up[1]);
      break;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(go[1]);
      for (int fd : gos) ::close(fd);
      server_in_a_namespace(up[1], go[0]);
    }
    ::close(up[1]);
    ::close(go[0]);
    if (pid < 0) {
      ::close(up[0]);
      ::close(go[1]);
      break;
    }
    children.push_back(pid);
    reads.push_back(up[0]);
    gos.push_back(go[1]);
  }
  // Every server is up before any goes: the machine's socket folder holds none of their sockets.
  std::vector<Started> started;
  for (int fd : reads) {
    Started s;
    if (::read(fd, &s, sizeof s) == static_cast<ssize_t>(sizeof s)) started.push_back(s);
    ::close(fd);
  }
  std::vector<int> numbers;
  for (const Started& s : started) numbers.push_back(s.number);
  std::sort(numbers.begin(), numbers.end());
  for (auto n = numbers.begin(); n != numbers.end(); n = std::upper_bound(n, numbers.end(), *n)) {
    const std::string here = std::string(kSocketFolder) + "/X" + std::to_string(*n);
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) continue;
    EXPECT_FALSE(std::any_of(started.begin(), started.end(),
                             [&](const Started& t) { return st.st_dev == t.dev && st.st_ino == t.ino; }))
        << "a test server's socket took " << here << " in the machine's own folder";
  }
  for (int fd : gos) ::close(fd);
  std::vector<int> codes;
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  ASSERT_EQ(children.size(), static_cast<std::size_t>(kServers)) << "no pipe or no child for every server";
  if (std::count(codes.begin(), codes.end(), 1) > 0) GTEST_SKIP() << "cannot make a network and a mount namespace";
  for (int code : codes) EXPECT_EQ(code, 0) << "2: no server, 3: a layout that did not load, 4: no socket";
  // What makes the case: the servers share a number, each in its own namespace.
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kServers));
  EXPECT_NE(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
}

}  // namespace
}  // namespace sk::x11::testing
