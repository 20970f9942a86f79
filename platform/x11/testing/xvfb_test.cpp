// Servers of tests that run in network namespaces of their own: each takes :0 in its own, and
// still keeps the keymaps it compiles to itself.

#include "platform/x11/testing/xvfb.h"

#include <sched.h>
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

// In a child: a namespace, a server, and layouts set one after another. The exit code says
// how it went: 0 all set, 1 no namespace, 2 no server, 3 a layout that did not load; the
// display's number goes down `out`.
[[noreturn]] void server_in_a_namespace(int out) {
  if (::unshare(CLONE_NEWNET) != 0) ::_exit(1);
  auto server = Xvfb::start({{"320x240x24"}});
  if (!server.ok()) ::_exit(2);
  const std::string name = server->display() + "\n";
  (void)!::write(out, name.data(), name.size());
  int code = 0;
  for (int i = 0; i < 12 && code == 0; ++i)
    if (!set_keyboard_layout(server->display(), i % 2 ? "us" : "de").ok()) code = 3;
  ::close(out);
  { auto gone = std::move(*server); }  // _exit runs no destructors: the server goes first
  ::_exit(code);
}

TEST(XvfbServers, OnOneNumberInNamespacesOfTheirOwnKeepTheirKeymaps) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb here";
  constexpr int kServers = 8;
  std::vector<pid_t> children;
  std::vector<int> reads;
  for (int i = 0; i < kServers; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      server_in_a_namespace(fds[1]);
    }
    ::close(fds[1]);
    children.push_back(pid);
    reads.push_back(fds[0]);
  }
  std::vector<std::string> displays;
  for (int fd : reads) {
    std::string d;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') d.push_back(c);
    ::close(fd);
    displays.push_back(d);
  }
  for (pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 1) GTEST_SKIP() << "cannot make a network namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no server, 3: a layout that did not load";
  }
  // What makes the case: the servers share a number, each in its own namespace.
  std::sort(displays.begin(), displays.end());
  EXPECT_NE(std::adjacent_find(displays.begin(), displays.end()), displays.end());
}

}  // namespace
}  // namespace sk::x11::testing
