// The routing parts of the status that change without an event of their own: the local proxy's
// figures, the computers routed through this one and the tunnels open per port.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app/runtime/routing/routing.h"
#include "app/runtime/testing.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::runtime {
namespace {

using testing::Rig;

std::uint64_t changes(Runtime& rt) { return rt.change_counter.load(); }

struct RoutingStatus : ::testing::Test {
  asio::io_context io;  // outlives the proxy the rig's runtime holds
  Rig rig;
  Runtime& rt = *rig.rt;

  // A local proxy in the route slot whose figures the test moves itself.
  proxy::SharedStats run_local_proxy() {
    auto started = proxy::serve_local_port(io.get_executor(), 0, proxy::mode::Proxy{0}, nullptr, nullptr);
    EXPECT_TRUE(started.ok());
    auto stats = started.value().stats();
    const auto port = started.value().port();
    std::lock_guard lock(rt.routing_tables->local_proxy_mu);
    rt.routing_tables->local_proxy = routing::ActiveRoute{"B", std::move(started.value()), port};
    return stats;
  }
  void show_routing() {
    std::lock_guard lock(rt.view_mu);
    rt.status.routing = ui::Routing{};
    rt.status.routing->stats.sent = 7;
  }
};

TEST_F(RoutingStatus, WithoutALocalProxyTheFiguresStayAndTheTablesAreStillCopied) {
  show_routing();
  tunnel::flow_table_update(*rt.net, "lent-to");
  tunnel::record_flow(*rt.net, 3389, "visitor");
  const auto before = changes(rt);
  refresh_routing_status(rt);
  EXPECT_EQ(changes(rt), before + 1);
  auto s = snapshot_view(rt);
  EXPECT_EQ(s.routing->stats.sent, 7u);
  EXPECT_EQ(s.routing_for, (std::map<ui::Id, std::uint64_t>{{"lent-to", 1}}));
  EXPECT_EQ(s.visits[3389], (std::map<ui::Id, std::uint64_t>{{"visitor", 1}}));
  // Nothing changed: the window is not woken again.
  for (int i = 0; i < 3; ++i) refresh_routing_status(rt);
  EXPECT_EQ(changes(rt), before + 1);
  // The last tunnel ends: both tables empty out.
  tunnel::flow_table_remove(*rt.net, "lent-to");
  tunnel::forget_flow(*rt.net, 3389, "visitor");
  refresh_routing_status(rt);
  s = snapshot_view(rt);
  EXPECT_TRUE(s.routing_for.empty());
  EXPECT_TRUE(s.visits.empty());
  EXPECT_EQ(changes(rt), before + 2);
}

TEST_F(RoutingStatus, TheLocalProxysFiguresReachTheRoutingShownAndAreDroppedWithoutOne) {
  auto stats = run_local_proxy();
  stats->sent = 40;
  stats->opened = 2;
  // No routing shown: the figures are read and dropped, and nothing is marked.
  const auto before = changes(rt);
  refresh_routing_status(rt);
  EXPECT_EQ(changes(rt), before);
  EXPECT_FALSE(snapshot_view(rt).routing);

  show_routing();
  refresh_routing_status(rt);
  EXPECT_EQ(changes(rt), before + 1);
  EXPECT_EQ(snapshot_view(rt).routing->stats.sent, 40u);
  EXPECT_EQ(snapshot_view(rt).routing->stats.opened, 2u);
  refresh_routing_status(rt);
  EXPECT_EQ(changes(rt), before + 1);
  proxy::set_last_error(*stats, "no answer in time");
  refresh_routing_status(rt);
  EXPECT_EQ(changes(rt), before + 2);
  EXPECT_EQ(snapshot_view(rt).routing->stats.last_error, "no answer in time");
}

}  // namespace
}  // namespace sk::runtime
