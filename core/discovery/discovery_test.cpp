// Socket and loop tests. Each test process moves into a network namespace of its
// own with only loopback up, so port 24800 is ours and nothing leaves the machine.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/discovery/discovery.h"
#include "core/discovery/run.h"
#include "core/discovery/testing.h"
#include "core/kit/kit.h"
#include "core/kit/testing.h"

namespace sk::discovery {
namespace {

using namespace std::chrono_literals;
using asio::ip::make_address;
using asio::ip::udp;

using testing::enter_private_network;

// Starts one runtime per test, after the process has moved into its private network. When that
// move fails the test is skipped with the reason, because a shared port 24800 would let other
// programs disturb the results.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp here, so rt stays null; gtest then does not run the test body
    // that would use it.
    if (auto why = enter_private_network(); !why.empty()) GTEST_SKIP() << why;
    rt = kit::Runtime::start("disc-test", 2).value();
  }
  // Runs body on the runtime and waits for it.
  void run(asio::awaitable<void> body) { rt->block_on(std::move(body)); }
  std::unique_ptr<kit::Runtime> rt;
};

// Opens a blocking IPv4 socket without any reuse option, so a nonzero port is held on loopback
// exclusively. Port 0 skips the bind, and the kernel picks a source port at the first send. The
// caller closes the descriptor.
int plain_udp(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port != 0) {
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  }
  return fd;
}

// The ASSERT needs a void function and leaves only this helper, so a failed send marks the test
// failed but does not stop its body.
void send_to_port(int fd, std::string_view bytes, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
            static_cast<ssize_t>(bytes.size()));
}

// A failed getsockopt leaves v at 0, so it reads as an option that is off and fails the
// expectation.
int opt(int fd, int name) {
  int v = 0;
  socklen_t n = sizeof v;
  ::getsockopt(fd, SOL_SOCKET, name, &v, &n);
  return v;
}

TEST_F(Discovery, SocketIsSharedBroadcastNonBlockingAndNotInherited) {
  auto a = bind_discovery_socket(rt->executor());
  ASSERT_TRUE(a) << a.error().to_string();
  const int fd = a->native_handle();
  EXPECT_TRUE(opt(fd, SO_REUSEADDR));
  EXPECT_TRUE(opt(fd, SO_REUSEPORT));
  EXPECT_TRUE(opt(fd, SO_BROADCAST));
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(a->local_endpoint().port(), kDiscoveryPort);
  // A second copy of the program shares the port.
  auto b = bind_discovery_socket(rt->executor());
  EXPECT_TRUE(b) << b.error().to_string();
}

// Sharing a port needs the reuse option on each socket that holds it. The holder has none, so even
// its loopback-only bind blocks the wildcard bind until it is closed.
TEST_F(Discovery, PortHeldWithoutReuseFailsNamingIt) {
  const int holder = plain_udp(kDiscoveryPort);
  auto a = bind_discovery_socket(rt->executor());
  ASSERT_FALSE(a);
  // The message is the context added around the bind error; the system's own text sits in the
  // cause.
  EXPECT_EQ(a.error().message(), "binding discovery socket on udp/24800");
  ASSERT_TRUE(a.error().cause());
  ::close(holder);
  EXPECT_TRUE(bind_discovery_socket(rt->executor()));
}

TEST_F(Discovery, DatagramCutShortIsAFailedReceive) {
  auto a = bind_discovery_socket(rt->executor());
  ASSERT_TRUE(a);
  const int tx = plain_udp(0);
  // The 2049-byte datagram goes first and the 2048-byte one second: the first receive must fail
  // and still take its datagram off the queue, or the second would not see the one that just fits.
  send_to_port(tx, std::string(kMaxDatagram + 1, 'x'), kDiscoveryPort);
  send_to_port(tx, std::string(kMaxDatagram, 'y'), kDiscoveryPort);
  std::array<std::uint8_t, kMaxDatagram> buf{};
  udp::endpoint from;
  // receive_datagram never waits, so both datagrams get time to arrive before it is called.
  usleep(20'000);
  EXPECT_FALSE(receive_datagram(a->native_handle(), buf, from));
  auto n = receive_datagram(a->native_handle(), buf, from);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, kMaxDatagram);
  EXPECT_EQ(from.address(), make_address("127.0.0.1"));
  EXPECT_FALSE(receive_datagram(a->native_handle(), buf, from));  // nothing waits
  ::close(tx);
}

TEST_F(Discovery, InterfacesListLoopback) {
  auto list = list_interfaces();
  ASSERT_TRUE(list) << list.error().to_string();
  // The private namespace holds loopback alone, which makes the exact count testable.
  ASSERT_EQ(list->size(), 1u);
  const Interface& lo = (*list)[0];
  EXPECT_EQ(lo.name, "lo");
  EXPECT_NE(lo.index, 0u);
  EXPECT_EQ(lo.flags & (kIfUp | kIfLoopback), kIfUp | kIfLoopback);
  ASSERT_EQ(lo.v4.size(), 1u);
  EXPECT_EQ(lo.v4[0], (V4Net{make_address("127.0.0.1").to_v4(), 8}));
  // Loopback alone: the all-ones target.
  EXPECT_EQ(broadcast_addresses(local_networks(*list)),
            std::vector<udp::endpoint>{udp::endpoint(make_address("255.255.255.255"), kDiscoveryPort)});
}

// One simulated computer: the inputs for a discovery run, and the receiving end of the channel its
// sightings go to. Resetting heard closes that channel, which is how the tests tell a run to end.
struct Computer {
  Computer(std::string id, std::string name, std::uint16_t port) {
    DeviceInfo d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.app_version = "1.2.3";
    auto [tx, rx] = kit::Channel<net::Discovered>::bounded(64);
    in.device = std::make_shared<net::Locked<DeviceInfo>>(std::move(d));
    in.discovered = std::move(tx);
    in.port = port;
    in.fixed_targets = {udp::endpoint(make_address("127.255.255.255"), kDiscoveryPort)};
    heard = std::move(rx);
  }
  discovery::RunInputs in;
  kit::Receiver<net::Discovered> heard;
};

// Taking the inputs by value keeps them in this coroutine's frame, which run_discovery needs
// because it holds a reference to them. The result stays empty until the run has returned.
asio::awaitable<void> run_until_done(RunInputs in, std::shared_ptr<std::optional<Status>> out) {
  *out = co_await run_discovery(in);
}

TEST_F(Discovery, TwoComputersHearEachOtherAndNotThemselves) {
  log::Capture logs("skerrivale_core::discovery=debug");
  Computer a("aaaa", "Alpha", 41000), b("bbbb", "Beta", 42000);
  auto a_done = std::make_shared<std::optional<Status>>();
  auto b_done = std::make_shared<std::optional<Status>>();
  kit::Task ta = kit::spawn(rt->executor(), run_until_done(a.in, a_done));
  kit::Task tb = kit::spawn(rt->executor(), run_until_done(b.in, b_done));
  // The tasks have their own copies of the inputs; dropping the test's senders leaves the runs as
  // the holders of the sending side.
  a.in.discovered = {};
  b.in.discovered = {};

  // Polls every 10 ms for up to 5 s of real time, and gives an empty result when nothing was
  // heard.
  auto first = [](kit::Receiver<net::Discovered>& rx) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      if (auto t = rx.try_recv()) return std::move(t.item);
      usleep(10'000);
    }
    return std::optional<net::Discovered>();
  };
  auto at_a = first(a.heard);
  auto at_b = first(b.heard);
  ASSERT_TRUE(at_a && at_b);
  // The address comes from the datagram's source but the port from its content: 42000 as
  // announced, not the 24800 it was sent from.
  EXPECT_EQ(*at_a, (net::Discovered{"bbbb", "Beta", udp::endpoint(make_address("127.0.0.1"), 42000), 4, "1.2.3"}));
  EXPECT_EQ(at_b->id, "aaaa");
  EXPECT_EQ(at_b->addr.port(), 41000);

  // A renamed computer is heard under its new name at its next announcement.
  b.in.device->write([](DeviceInfo& d) { d.name = "Beta Two"; });
  // Sightings with the old name may already be queued, so up to four are read before giving up.
  bool renamed = false;
  for (int i = 0; i < 4 && !renamed; ++i) {
    auto d = first(a.heard);
    renamed = d && d->name == "Beta Two";
  }
  EXPECT_TRUE(renamed);
  for (auto* rx : {&a.heard, &b.heard}) {
    while (auto t = rx->try_recv()) EXPECT_NE(t.item->id, rx == &a.heard ? "aaaa" : "bbbb");
  }

  // The task group is gone: each run ends by its next announcement, without error.
  a.heard = {};
  b.heard = {};
  // A run notices the closed channel at the latest when its next announcement is due, so with the
  // 1.5 s interval these joins are short.
  ta.join();
  tb.join();
  // First checks that both runs stored a result at all; the double dereference below then reaches
  // the Status itself.
  ASSERT_TRUE(*a_done && *b_done);
  EXPECT_TRUE(**a_done);
  EXPECT_TRUE(**b_done);
}

// The manual clock controls the retry delay, while the polling loops use real time because the
// task runs on the runtime's threads.
TEST_F(Discovery, RestartsEveryFiveSecondsUntilThePortFrees) {
  log::Capture logs("skerrivale_core::net=warn");
  ManualClock clock;
  Computer a("aaaa", "Alpha", 41000);
  a.in.clock = &clock;
  const int holder = plain_udp(kDiscoveryPort);
  kit::Task t = kit::spawn(rt->executor(), net::lan_discovery_task(a.in));
  a.in.discovered = {};
  // Counts the warnings logged since the capture began, so warned(2) means one retry after the
  // first failure. It gives up after 500 polls of 10 ms, about 5 s.
  auto warned = [&](int times) {
    for (int i = 0; i < 500; ++i) {
      std::string text = logs.text();
      int n = 0;
      for (auto p = text.find("discovery stopped"); p != std::string::npos; p = text.find("discovery stopped", p + 1)) ++n;
      if (n >= times) return true;
      usleep(10'000);
    }
    return false;
  };
  ASSERT_TRUE(warned(1));
  EXPECT_TRUE(logs.contains("discovery stopped: binding discovery socket on udp/24800: Address already in use; retrying"));
  clock.advance(5s);
  ASSERT_TRUE(warned(2));
  // Two failures must not end the task; only a run that ends normally does.
  EXPECT_FALSE(t.finished());
  ::close(holder);
  // The next run binds; with nobody left to hear sightings it ends at its first announcement.
  a.heard = {};
  clock.advance(5s);
  for (int i = 0; i < 500 && !t.finished(); ++i) usleep(10'000);
  EXPECT_TRUE(t.finished());
  // Also stops the task when the expectation above failed, so it cannot outlive the clock and
  // inputs it uses.
  t.abort_and_join();
}

}  // namespace
}  // namespace sk::discovery
