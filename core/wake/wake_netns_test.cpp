// Magic packets on a real network: this test binary runs again in a namespace of its own, joined
// by a veth pair to a second one where a receiver listens on UDP 9 and 7.

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/net/netns_testing.h"
#include "core/wake/wake.h"

namespace sk::wake {
namespace {

namespace nt = net::testing;

struct Heard {
  std::string to;  // destination address
  std::uint16_t port = 0;
  friend bool operator==(const Heard&, const Heard&) = default;
};

// Listens on UDP 9 and 7 inside the namespace and notes every magic packet that arrives, in
// arrival order across both ports (a raw socket sees them as they come).
class Receiver {
 public:
  explicit Receiver(const nt::PeerNamespace& ns) {
    thread_ = std::thread([this, &ns] { listen(ns); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return state_ != State::Starting; });
  }
  ~Receiver() {
    stop_ = true;
    thread_.join();
  }
  bool listening() const { return state_ == State::Listening; }
  // What arrived once `n` packets have, or by the deadline.
  std::vector<Heard> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return heard_.size() >= n; });
    return heard_;
  }

 private:
  enum class State { Starting, Listening, Failed };
  void listen(const nt::PeerNamespace& ns) {
    int raw = -1, udp[2] = {-1, -1};
    bool ok = ns.enter_on_this_thread();
    if (ok) raw = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
    const std::uint16_t ports[2] = {9, 7};
    for (int i = 0; ok && i < 2; ++i) {
      udp[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(ports[i]);
      ok = udp[i] >= 0 && ::bind(udp[i], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ok = ok && raw >= 0;
    {
      std::lock_guard lock(mu_);
      state_ = ok ? State::Listening : State::Failed;
    }
    cv_.notify_all();
    while (ok && !stop_) {
      pollfd p{raw, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      std::uint8_t buf[2048];
      const ssize_t n = ::recv(raw, buf, sizeof buf, 0);
      if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
      const auto* ip = reinterpret_cast<const iphdr*>(buf);
      const std::size_t head = ip->ihl * 4u;
      if (n < static_cast<ssize_t>(head + sizeof(udphdr) + 102)) continue;
      const auto* u = reinterpret_cast<const udphdr*>(buf + head);
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, &ip->daddr, text, sizeof text);
      std::lock_guard lock(mu_);
      heard_.push_back({text, ntohs(u->dest)});
      cv_.notify_all();
    }
    for (int fd : {raw, udp[0], udp[1]})
      if (fd >= 0) ::close(fd);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::Starting;
  std::vector<Heard> heard_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const Wake kSleeper{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, std::array<std::uint8_t, 4>{10, 78, 0, 255}, true};

TEST(WakeNamespace, MagicPacketsReachTheNetworkAndTheLimitedBroadcastOnlyWithARoute) {
  if (!nt::inside_own_namespace()) {
    auto outcome = nt::rerun_in_own_namespace("WakeNamespace.*");
    if (outcome.skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.status, 0) << outcome.why;
    return;
  }
  nt::PeerNamespace sleeper;
  ASSERT_TRUE(sleeper.ready()) << "the sleeper's namespace could not be made";
  ASSERT_TRUE(sleeper.join("veth0", "10.78.0.1/24", "veth1", "10.78.0.2/24"));
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  Receiver rx(sleeper);
  ASSERT_TRUE(rx.listening());

  ASSERT_EQ(std::system("ip route add default dev veth0"), 0);
  auto sent = send_magic_packets({kSleeper});
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, 4u);
  const std::vector<Heard> all = {
      {"10.78.0.255", 9}, {"10.78.0.255", 7}, {"255.255.255.255", 9}, {"255.255.255.255", 7}};
  EXPECT_EQ(rx.wait_for(4), all);

  ASSERT_EQ(std::system("ip route del default"), 0);
  sent = send_magic_packets({kSleeper});
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(*sent, 2u) << "255.255.255.255 has no route";
  auto heard = rx.wait_for(6);
  heard.erase(heard.begin(), heard.begin() + std::min<std::size_t>(4, heard.size()));
  EXPECT_EQ(heard, (std::vector<Heard>{{"10.78.0.255", 9}, {"10.78.0.255", 7}}));

  Wake unknown = kSleeper;
  unknown.broadcast.reset();
  sent = send_magic_packets({unknown});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "network is unreachable");
}

// A veth pair has no device behind it, so it is no way to wake this computer unless the test
// variable names it.
TEST(WakeAdapterNamespace, AVethIsAnnouncedOnlyWhenTheTestVariableNamesIt) {
  if (!nt::inside_own_namespace()) {
    auto outcome = nt::rerun_in_own_namespace("WakeAdapterNamespace.*");
    if (outcome.skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.status, 0) << outcome.why;
    return;
  }
  nt::PeerNamespace other;
  ASSERT_TRUE(other.ready()) << "the other namespace could not be made";
  ASSERT_TRUE(other.join("veth0", "10.78.0.1/24", "veth1", "10.78.0.2/24"));
  EXPECT_TRUE(local_wake_info().empty());
  for (const char* name : {"veth1", "lo", "veth0"}) {
    ::setenv("SKERRIVALE_WAKE_ADAPTER", name, 1);
    const auto ways = local_wake_info();
    ::unsetenv("SKERRIVALE_WAKE_ADAPTER");
    if (std::string_view(name) != "veth0") {
      EXPECT_TRUE(ways.empty()) << name;
      continue;
    }
    ASSERT_EQ(ways.size(), 1u);
    EXPECT_TRUE(ways[0].wired);
    EXPECT_EQ(ways[0].broadcast, (std::array<std::uint8_t, 4>{10, 78, 0, 255}));
    EXPECT_EQ(ways[0].mac[0] & 1u, 0u) << "a unicast address";
  }
}

}  // namespace
}  // namespace sk::wake
