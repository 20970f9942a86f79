// An internet tunnel to a server that is not on the lending computer: the test runs itself again
// in a network namespace of its own, with the server in a second one behind a veth pair.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sched.h>
#include <spawn.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/net/net_test_util.h"
#include "core/net/netns_testing.h"
#include "core/net/tunnels/tunnel_testing.h"
#include "core/net/tunnels/tunnel.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using quic::testing::run;
using testing::pause;
using testing::round_trip;

constexpr const char* kServerAddress = "10.77.1.2";
constexpr const char* kLenderAddress = "10.77.1.1";
constexpr std::uint16_t kServerPort = 7777;

void inner() {
  testing::EchoNamespace server(kLenderAddress, kServerAddress, kServerPort);
  ASSERT_TRUE(server.ready()) << server.why();
  asio::io_context io;
  auto a = quic::testing::make_endpoint(io, quic::testing::roomy_config());
  auto b = quic::testing::make_endpoint(io, quic::testing::roomy_config());
  auto pair = run(io, quic::testing::connect(a, b));
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  SharedNet lender = new_net_state(quic::testing::make_seed(), std::nullopt, std::move(tx));
  TunnelContext ctx;
  DeviceInfo d;
  d.name = "Bravo";
  ctx.device = std::make_shared<Locked<DeviceInfo>>(d);
  ctx.share_internet->store(true);
  asio::co_spawn(io, accept_two_way_streams(pair.server, a.id(), ctx, lender), asio::detached);

  // The lender's own veth address is refused like loopback.
  auto own = run(io, request_with_answer(pair.client, protocol::TunnelRequest{kLenderAddress, kServerPort},
                                         system_clock()));
  ASSERT_TRUE(std::holds_alternative<protocol::TunnelReply>(own));
  EXPECT_EQ(std::get<protocol::TunnelReply>(own).reason,
            fmt::format("{} is on the computer sharing its internet, which a tunnel does not reach.", kLenderAddress));

  auto opened = run(io, request_with_answer(pair.client, protocol::TunnelRequest{kServerAddress, kServerPort},
                                            system_clock()));
  ASSERT_TRUE(std::holds_alternative<proxy::TunnelPtr>(opened)) << net::tunnel_unreachable_text(opened);
  EXPECT_EQ(copy_routes(*lender), (std::map<std::string, std::uint64_t>{{a.id(), 1}}));
  std::string text(300'000, 0);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  EXPECT_EQ(run(io, round_trip(*std::get<proxy::TunnelPtr>(opened), text)), text);
  std::get<proxy::TunnelPtr>(opened).reset();
  run(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 1000 && !copy_routes(*lender).empty(); ++i) co_await pause(2ms);
  });
  EXPECT_TRUE(copy_routes(*lender).empty());
  std::vector<bool> routing;
  while (auto e = rx.try_recv())
    if (auto* r = std::get_if<event::RoutingThrough>(&*e.item)) routing.push_back(r->on);
  EXPECT_EQ(routing, (std::vector<bool>{true, false}));
}

TEST(TunnelNamespace, InternetTargetsElsewhereAreReachedAndCounted) {
  if (testing::inside_own_namespace()) {
    inner();
    return;
  }
  auto outcome = testing::rerun_in_own_namespace("TunnelNamespace.*");
  if (outcome.skipped) GTEST_SKIP() << outcome.why;
  EXPECT_EQ(outcome.status, 0) << outcome.why;
}

}  // namespace
}  // namespace sk::net
