#include "platform/windows/link/socket_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/windows/link/link_testing.h"

namespace sk::windows {
namespace {

constexpr const char* kHello = "{\"service\":1,\"app_version\":\"0.1.13\"}\n";

// A listening socket in a folder of its own, removed on every way out.
struct SocketDir {
  std::string dir, path;
  SocketDir() {
    char tmpl[] = "/tmp/sk-service-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0777);
    path = dir + "/service.sock";
  }
  ~SocketDir() { std::filesystem::remove_all(dir); }
};

int listen_at(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    return -1;
  }
  return fd;
}

// Reads until the line feed (or the end); what was read.
std::string read_line(int fd) {
  std::string out;
  char c;
  while (::read(fd, &c, 1) == 1) {
    out.push_back(c);
    if (c == '\n') break;
  }
  return out;
}

void write_text(int fd, std::string_view s) { ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size())); }

TEST(SocketLink, NoSocketIsNoService) {
  SocketDir d;
  SocketServiceConnector c(d.path);
  auto opened = c.open();
  EXPECT_FALSE(opened.pipe);
  EXPECT_TRUE(opened.not_found);
  EXPECT_TRUE(opened.error.to_string().starts_with("opening the service's pipe: ")) << opened.error.to_string();
}

TEST(SocketLink, TheLinkRunsOverARootServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the server must be root";
  SocketDir d;
  const int listener = listen_at(d.path);
  ASSERT_GE(listener, 0);
  std::string got_hello, got_request;
  std::thread server([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    got_hello = read_line(fd);
    write_text(fd, kHello);
    write_text(fd, "{\"desk\":{\"showing\":\"lock_screen\",\"admitted\":true}}\n");
    got_request = read_line(fd);
    ::close(fd);
  });
  ::setenv("SKERRIVALE_SERVICE_PIPE", d.path.c_str(), 1);
  SocketServiceConnector connector;  // the path from the environment
  ::unsetenv("SKERRIVALE_SERVICE_PIPE");
  testing::OneConnection run(connector);
  // Once the service has said the lock screen is in front, input goes through it.
  EXPECT_TRUE(testing::offer_until_taken(run.client, InjectEvent{InjectEvent::ShowApps{}}));
  server.join();
  run.join();
  ::close(listener);
  EXPECT_EQ(got_hello, kHello);
  EXPECT_EQ(got_request, "{\"inject\":\"ShowApps\"}\n");
  EXPECT_EQ(run.connections, 1);
  EXPECT_FALSE(run.client.link->connected);  // reset when the service closed it
}

// A server that is not root hears nothing: the check comes before the hello.
TEST(SocketLink, ANonRootServerGetsNothing) {
  SocketDir d;
  int ready[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    const int listener = listen_at(d.path);
    if (listener < 0) ::_exit(4);
    (void)!::write(ready[1], "r", 1);
    const int fd = ::accept(listener, nullptr, nullptr);
    const std::string heard = read_line(fd);  // until the client hangs up
    (void)!::write(result[1], heard.data(), heard.size());
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(result[1]);
  char r;
  const bool listening = ::read(ready[0], &r, 1) == 1;
  if (::geteuid() != 0 || !listening) {
    // Without root the test's own server is as much a stranger.
    ASSERT_TRUE(listening) << "the server could not listen";
  }
  SocketServiceConnector c(d.path);
  auto opened = c.open();
  EXPECT_FALSE(opened.pipe);
  EXPECT_EQ(opened.error.to_string(),
            fmt::format("the service's pipe is served by process {}, which is not SYSTEM; nothing is sent to it", child));
  std::string heard;
  char buf[256];
  ssize_t n;
  while ((n = ::read(result[0], buf, sizeof buf)) > 0) heard.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(result[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(heard, "");
}

}  // namespace
}  // namespace sk::windows
