// A relay's name with two addresses, the first on a link where nothing answers: a SYN to it goes
// out and nothing comes back, so the system alone would keep that connection trying for two
// minutes. The test runs itself again in network and mount namespaces of its own: the name comes
// from a hosts file of its own bound over the system's, the dead address sits behind a veth
// pair with a made-up neighbour, and the relay listens on the second address. All of it goes
// with the namespaces.

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <future>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

#include "core/kit/testing.h"
#include "core/net/netns_testing.h"
#include "core/relay/client.h"
#include "core/relay/server.h"

namespace sk::relay {
namespace {

using namespace std::chrono_literals;
namespace nt = net::testing;

constexpr const char* kName = "relay.sk.test";
// Link-local: the system's order of addresses (RFC 6724) puts the smaller scope first.
constexpr const char* kDead = "169.254.99.2";
constexpr const char* kLive = "10.98.0.1";

// Packets the dead link has sent (/proc/net is this namespace's; /sys is still the system's).
std::uint64_t sent_on_dead_link() {
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.substr(0, colon).find("sk-dead") == std::string::npos ||
        line.substr(0, colon).find("far") != std::string::npos)
      continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t v = 0;
    for (int i = 0; i < 10; ++i) fields >> v;  // the receive columns, then sent bytes and packets
    return v;
  }
  return 0;
}

void inner() {
  ASSERT_EQ(std::system("ip link set lo up && ip addr add 10.98.0.1/32 dev lo && "
                        "ip link add sk-dead type veth peer name sk-dead-far && "
                        // Without IPv6 the link sends nothing of its own: what it sends is ours.
                        "echo 1 >/proc/sys/net/ipv6/conf/sk-dead/disable_ipv6 && "
                        "echo 1 >/proc/sys/net/ipv6/conf/sk-dead-far/disable_ipv6 && "
                        "ip addr add 169.254.99.1/24 dev sk-dead && ip link set sk-dead up && "
                        "ip link set sk-dead-far up && "
                        "ip neigh replace 169.254.99.2 lladdr 02:00:00:00:00:99 dev sk-dead nud permanent"),
            0);
  const std::string hosts = ::testing::TempDir() + "sk-relay-hosts";
  {
    std::ofstream out(hosts);
    out << "127.0.0.1 localhost\n" << kDead << " " << kName << "\n" << kLive << " " << kName << "\n";
  }
  ASSERT_EQ(std::system(("mount --bind " + hosts + " /etc/hosts").c_str()), 0);

  asio::io_context io;
  {
    // The system's order puts the dead address first, or the test would show nothing.
    asio::ip::tcp::resolver resolver(io);
    asio::error_code ec;
    auto found = resolver.resolve(kName, "443", ec);
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_FALSE(found.empty());
    ASSERT_EQ(found.begin()->endpoint().address().to_string(), kDead);
  }
  ServerConfig scfg;
  scfg.listen = std::string(kLive) + ":0";
  auto server = Server::start(io.get_executor(), scfg);
  ASSERT_TRUE(server) << server.error().to_string();
  const std::uint64_t sent_before = sent_on_dead_link();

  std::vector<ClientState> states;
  ClientConfig cfg;
  cfg.url = fmt::format("http://{}:{}", kName, (*server)->local().port());
  if (sodium_init() < 0) std::abort();
  randombytes_buf(cfg.seed.data(), cfg.seed.size());
  ClientHandlers h;
  h.state = [&](ClientState s, const std::string&) { states.push_back(s); };
  auto client = Client::make(io.get_executor(), cfg, h);
  ASSERT_TRUE(client);
  (*client)->start();
  auto done = asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    // Its first try's own limit (10 s) decides; this only keeps a failing test from hanging.
    co_await kit::testing::until([&] { return states.size() >= 2; }, 60s);
  }, asio::use_future);
  while (done.wait_for(0s) != std::future_status::ready) io.run_one();
  done.get();
  EXPECT_EQ(states, (std::vector<ClientState>{ClientState::Connecting, ClientState::Connected}))
      << (*client)->last_error();
  ASSERT_TRUE((*client)->remote());
  EXPECT_EQ((*client)->remote()->address().to_string(), kLive);
  // The dead address was tried first: its SYN went out on the dead link.
  EXPECT_GT(sent_on_dead_link(), sent_before);
  (*client)->close();
  (*server)->stop();
  io.restart();
  io.poll();
}

TEST(RelayNamespace, ARelayWhoseFirstAddressIsDeadIsReachedOnItsSecondWithinTheFirstTry) {
  if (nt::inside_own_namespace()) {
    inner();
    return;
  }
  if (std::system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "the ip command (iproute2) is missing";
  auto outcome = nt::rerun_unshared("RelayNamespace.*", {"-n", "-m", "--propagation", "private"},
                                    "network and mount namespaces");
  if (outcome.skipped) GTEST_SKIP() << outcome.why;
  EXPECT_EQ(outcome.status, 0) << outcome.why;
}

}  // namespace
}  // namespace sk::relay
