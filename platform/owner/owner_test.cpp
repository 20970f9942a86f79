#include "platform/owner/owner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

using Tcp = asio::ip::tcp;

Tcp::endpoint ep(const char* a, std::uint16_t port) { return {asio::ip::make_address(a), port}; }

TEST(UidInTcpTable, FindsTheSocketByBothAddresses) {
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the fixture is written little-endian";
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:0438 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1\n"
      "   1: 0100007F:D431 0100007F:0438 01 00000000:00000000 00:00000000 00000000 65534        0 12 1\n"
      "   2: 0100007F:0438 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 13 1\n";
  EXPECT_EQ(uid_in_tcp_table(table, ep("127.0.0.1", 0xD431), ep("127.0.0.1", 1080)), 65534);
  EXPECT_EQ(uid_in_tcp_table(table, ep("127.0.0.1", 1080), ep("127.0.0.1", 0xD431)), 1000);
  EXPECT_EQ(uid_in_tcp_table(table, ep("127.0.0.1", 0xD432), ep("127.0.0.1", 1080)), -1);
  EXPECT_EQ(uid_in_tcp_table("", ep("127.0.0.1", 1), ep("127.0.0.1", 2)), -1);
  const std::string six =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:D431 00000000000000000000000001000000:0438 01 00000000:00000000 "
      "00:00000000 00000000    7        0 12 1\n"
      "   1: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:0438 01 00000000:00000000 "
      "00:00000000 00000000    8        0 12 1\n";
  EXPECT_EQ(uid_in_tcp_table(six, ep("::1", 0xD431), ep("::1", 1080)), 7);
  EXPECT_EQ(uid_in_tcp_table(six, ep("::ffff:127.0.0.1", 0xD432), ep("::ffff:127.0.0.1", 1080)), 8);
}

struct Listener {
  asio::io_context io;
  Tcp::acceptor acceptor{io, Tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

TEST(SessionUserOfPort, OurOwnProgramAndOneThatIsNotThere) {
  Listener l;
  Tcp::socket client(l.io), served(l.io);
  client.connect(l.acceptor.local_endpoint());
  l.acceptor.accept(served);
  EXPECT_EQ(session_user_of_port(served.remote_endpoint(), served.local_endpoint()).kind,
            PortOwner::Kind::SameUser);
  // Nothing of that shape: the check cannot be made, which is never taken as ours.
  EXPECT_EQ(session_user_of_port(ep("127.0.0.1", 1), served.local_endpoint()).kind, PortOwner::Kind::Unknown);
}

TEST(SessionUserOfPort, AProgramOfAnotherAccountIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another account";
  Listener l;
  const auto at = l.acceptor.local_endpoint();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    asio::io_context io;
    Tcp::socket s(io);
    asio::error_code ec;
    s.connect(at, ec);
    if (ec) ::_exit(3);
    for (;;) ::pause();
  }
  ASSERT_GT(pid, 0);
  Tcp::socket served(l.io);
  l.acceptor.accept(served);
  const PortOwner who = session_user_of_port(served.remote_endpoint(), served.local_endpoint());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(who.kind, PortOwner::Kind::OtherPerson);
  EXPECT_EQ(who.name, "nobody");
}

TEST(OwnerOfUid, SameUserRootAsTheSystemsOwnOthersByName) {
  struct Case {
    uid_t owner, self;
    PortOwner::Kind kind;
    const char* name;
  } cases[] = {
      {1000, 1000, PortOwner::Kind::SameUser, ""},
      {0, 0, PortOwner::Kind::SameUser, ""},
      {0, 1000, PortOwner::Kind::Service, ""},
      {65534, 0, PortOwner::Kind::OtherPerson, "nobody"},
      {3999999, 1000, PortOwner::Kind::OtherPerson, "user id 3999999"},
  };
  for (const auto& c : cases) {
    const PortOwner got = owner_of_uid(c.owner, c.self);
    EXPECT_EQ(got.kind, c.kind) << c.owner << " asked by " << c.self;
    EXPECT_EQ(got.name, c.name) << c.owner << " asked by " << c.self;
  }
}

TEST(SessionUserOfPort, RootsProgramIsTheSystemsOwnToAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be both sides";
  // The child is the other account's proxy; this process, root, connects to it.
  int ready[2], verdict[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(verdict), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    Listener l;
    const std::uint16_t port = l.acceptor.local_endpoint().port();
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(3);
    Tcp::socket served(l.io);
    l.acceptor.accept(served);
    const char kind = static_cast<char>(session_user_of_port(served.remote_endpoint(), served.local_endpoint()).kind);
    ::_exit(::write(verdict[1], &kind, 1) == 1 ? 0 : 4);
  }
  ASSERT_GT(pid, 0);
  // Only the child writes: a child that ends early ends these reads too.
  ::close(ready[1]);
  ::close(verdict[1]);
  std::uint16_t port = 0;
  if (::read(ready[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
  ::close(ready[0]);
  if (port == 0) {
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the child did not listen";
  }
  asio::io_context io;
  Tcp::socket client(io);
  client.connect(ep("127.0.0.1", port));
  char kind = -1;
  const ssize_t got = ::read(verdict[0], &kind, 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(verdict[0]);
  ASSERT_EQ(got, 1) << "the child ended with " << status;
  EXPECT_EQ(static_cast<PortOwner::Kind>(kind), PortOwner::Kind::Service);
}

}  // namespace
}  // namespace sk::platform

namespace sk::platform {
namespace {

TEST(ProcessOwner, ReadsTheEffectiveUser) {
  struct Case {
    const char* status;
    std::optional<bool> root;
  } cases[] = {
      {"Name:\tx\nUid:\t0\t0\t0\t0\nGid:\t0\n", true},
      {"Uid:\t1000\t0\t1000\t1000\n", true},
      {"Uid:\t0\t1000\t0\t0\n", false},
      {"Name:\tx\n", std::nullopt},
      {"Uid:\tnobody\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(root_in_status(c.status), c.root) << c.status;
}

TEST(ProcessOwner, OfThisProcessAndOfNone) {
  auto mine = process_owner(::getpid());
  ASSERT_TRUE(mine.ok()) << mine.error().to_string();
  EXPECT_EQ(*mine, ::geteuid() == 0);
  auto gone = process_owner(-5);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().to_string().starts_with("could not open process -5 (error ")) << gone.error().to_string();
}

}  // namespace
}  // namespace sk::platform
