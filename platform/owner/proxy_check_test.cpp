// The proxy's owner check over the system's tables.

#include "platform/owner/proxy_check.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "core/proxy/proxy_fixture.h"

namespace sk::proxy {
namespace {

using namespace testing;

TEST(OwnerAnswer, TheSystemsOwnProgramsAreServedAndUnknownOwnersAreNot) {
  using P = platform::PortOwner::Kind;
  using A = OwnerAnswer::Kind;
  // The name is checked beside the kind, since it is passed on for another person's program and
  // left empty otherwise.
  struct Case {
    platform::PortOwner who;
    A answer;
    const char* name;
  } cases[] = {
      {{P::SameUser, ""}, A::Allowed, ""},
      {{P::Service, ""}, A::Allowed, ""},
      {{P::OtherPerson, "nobody"}, A::OtherAccount, "nobody"},
      {{P::Unknown, ""}, A::Unknown, ""},
  };
  for (const auto& c : cases) {
    const OwnerAnswer got = owner_answer(c.who);
    EXPECT_EQ(got.kind, c.answer) << static_cast<int>(c.who.kind);
    EXPECT_EQ(got.name, c.name);
  }
}

#ifndef _WIN32
// The system's own check, with a program really run by another account.
TEST_F(ProxyTest, ARequestRunAsNobodyGetsNoByteBack) {
  // Changing to another user id in the child needs root, so the test is skipped elsewhere instead
  // of failing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another account";
  auto p = serve_local_port(rt_->executor(), 0, mode::Proxy{}, opener_, system_owner_check());
  ASSERT_TRUE(p);
  proxy_ = std::move(*p);
  const std::uint16_t port = proxy_.port();
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", origin_url());
  // Carries one byte from the child to the parent: how much of an answer the child received.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user id is no longer root, the process may not change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    asio::io_context io;
    Tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::address_v4::loopback(), port}, ec);
    // Leaving without a write makes the parent's read return 0, so a failed connection is not
    // mistaken for an empty answer.
    if (ec) ::_exit(3);
    asio::write(s, asio::buffer(request), ec);
    std::string got;
    asio::read(s, asio::dynamic_buffer(got), ec);
    // Capped at 100 so that the count fits a char even where char is signed; a long answer still
    // shows as nonzero.
    const char n = static_cast<char>(std::min<std::size_t>(got.size(), 100));
    (void)::write(out[1], &n, 1);
    ::_exit(0);
  }
  ::close(out[1]);
  char n = -1;
  // The parent has closed its own write end by now. Otherwise this read would wait forever for a
  // child that exited without reporting.
  const bool reported = ::read(out[0], &n, 1) == 1;
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(reported);
  EXPECT_EQ(n, 0);
  // The refused connection still counts as opened, and its reason is kept as the last error.
  auto s = settled(*proxy_.stats());
  EXPECT_EQ(s.opened, 1u);
  EXPECT_EQ(s.last_error,
            "A program run by nobody, another account on this computer, tried to use the proxy and was turned away.");
  // Our own programs are served.
  EXPECT_TRUE(intact(fetch(origin_url(), fmt::format("http://127.0.0.1:{}", port)).body, kSize));
}
#endif

}  // namespace
}  // namespace sk::proxy
