// A relay whose SYNs are dropped on the way: the system alone would keep each try connecting for
// about two minutes. The test runs itself again in a network namespace of its own, where an
// nftables rule eats every packet to the relay's address; the rule goes with the namespace.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/kit/testing.h"
#include "core/net/netns_testing.h"
#include "core/quic/relay_testing.h"
#include "core/quic/test_util.h"
#include "core/relay/client.h"

namespace sk::quic {
namespace {

using namespace std::chrono_literals;
namespace nt = net::testing;

constexpr const char* kDropped = "http://127.0.0.9:9";
// Its SYNs go out and nothing answers them.
constexpr const char* kDroppedWhy = "the relay 127.0.0.9 did not answer within 300 ms";

void inner() {
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  ASSERT_EQ(std::system("nft add table ip sk && "
                        "nft add chain ip sk out '{ type filter hook output priority 0 ; }' && "
                        "nft add rule ip sk out ip daddr 127.0.0.9 tcp dport 9 drop"),
            0);
  asio::io_context io;
  {
    // The client alone: its try ends at the limit, and it says it is retrying.
    std::vector<relay::ClientState> states;
    relay::ClientConfig cfg;
    cfg.url = kDropped;
    cfg.seed = testing::make_seed();
    cfg.connect_timeout = 300ms;
    relay::ClientHandlers h;
    h.state = [&](relay::ClientState s, const std::string&) { states.push_back(s); };
    auto client = relay::Client::make(io.get_executor(), cfg, h);
    ASSERT_TRUE(client);
    (*client)->start();
    testing::run(io, [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await kit::testing::until(
          [&] { return std::count(states.begin(), states.end(), relay::ClientState::Disconnected) == 1; }, 20s));
      EXPECT_TRUE((*client)->retrying());
      EXPECT_EQ((*client)->last_error(), kDroppedWhy);
    });
    (*client)->close();
  }
  {
    // Endpoints: neither a dial through it alone nor one with an address waits for it.
    Endpoint a = testing::relayed_endpoint(io, true, {kDropped}, testing::short_relay_tries());
    Endpoint b = testing::relayed_endpoint(io, true, {});
    const std::string url = kDropped, why = kDroppedWhy;
    testing::run(io, [&]() -> asio::awaitable<void> {
      co_await testing::dial_past_a_relay_that_never_answers(a, b, url, why);
    });
    a.close();
    b.close();
  }
  io.restart();
  io.poll();
}

TEST(RelayNamespace, ARelayWhoseSynsAreDroppedEndsItsTryAndHoldsNoDial) {
  if (nt::inside_own_namespace()) {
    inner();
    return;
  }
  if (std::system("nft --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "nft (nftables) is missing";
  auto outcome = nt::rerun_in_own_namespace("RelayNamespace.*");
  if (outcome.skipped) GTEST_SKIP() << outcome.why;
  EXPECT_EQ(outcome.status, 0) << outcome.why;
}

}  // namespace
}  // namespace sk::quic
