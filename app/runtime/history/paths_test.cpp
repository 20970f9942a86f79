#include <gtest/gtest.h>

#include "app/runtime/history/history.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::runtime {
namespace {

using testing::connected;
using testing::peer;
using testing::Rig;
using testing::session_for;
using M = protocol::Message;

protocol::Paths one_link(std::optional<std::uint32_t> rtt) {
  protocol::Paths p;
  p.links.push_back({"b", true, rtt});
  return p;
}

TEST(RuntimePaths, RoundTripJitterIsNoChange) {
  struct Case {
    std::optional<std::uint32_t> from, to;
    bool differ;
  };
  const Case cases[] = {
      {40, 47, false}, {40, 48, true}, {48, 40, false}, {48, 39, true}, {12, 16, false}, {12, 17, true},
      {std::nullopt, 5, true}, {5, std::nullopt, true}, {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths_differ(one_link(c.from), one_link(c.to)), c.differ)
        << c.from.value_or(0) << " -> " << c.to.value_or(0);
  auto a = one_link(40);
  auto b = a;
  b.watched_by = {"c"};
  EXPECT_TRUE(paths_differ(a, b));
  b = a;
  b.links.push_back({"c", false, 3});  // the shorter list bounds the round-trip walk, not the field test
  EXPECT_TRUE(paths_differ(a, b));
}

int paths_received(kit::Receiver<M>& rx) {
  int n = 0;
  while (auto m = rx.try_recv())
    if (m.item->is<M::Paths>()) ++n;
  return n;
}

TEST(RuntimePaths, TheGraphGoesOutOnlyWhenItReallyChanged) {
  Rig r;
  auto& rt = *r.rt;
  // Alone: stored under the own id, sent to nobody, and remembered.
  refresh_paths_and_uses(rt, std::nullopt);
  EXPECT_TRUE(snapshot_view(rt).paths.at(rt.net->own_id).links.empty());

  auto b = session_for(rt, "b");
  auto c = session_for(rt, "c");
  on_network_event(rt, connected(peer("b", "Bee"), 1));  // sends the new graph to everyone
  EXPECT_EQ(paths_received(b), 1);
  EXPECT_EQ(paths_received(c), 1);

  clear_view_changed(rt);
  refresh_paths_and_uses(rt, std::nullopt);  // nothing changed
  EXPECT_FALSE(clear_view_changed(rt));
  EXPECT_EQ(paths_received(b) + paths_received(c), 0);
  refresh_paths_and_uses(rt, std::string("c"));  // a newcomer alone gets it
  EXPECT_EQ(paths_received(b), 0);
  EXPECT_EQ(paths_received(c), 1);

  auto set_rtt = [&](std::uint32_t ms) {
    net::event::LinkChanged l{"b", {}};
    l.link.rtt_ms = ms;
    l.link.direct = true;
    on_network_event(rt, l);
    refresh_paths_and_uses(rt, std::nullopt);
  };
  set_rtt(40);
  paths_received(b), paths_received(c);
  set_rtt(47);
  EXPECT_EQ(paths_received(b) + paths_received(c), 0);
  set_rtt(48);
  EXPECT_EQ(paths_received(b), 1);
  EXPECT_EQ(paths_received(c), 1);
}

TEST(RuntimePaths, UsesReachTheHistory) {
  Rig r;
  auto& rt = *r.rt;
  on_network_event(rt, connected(peer("b", "Bee"), 1));
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.routing_for["b"] = 2;
    rt.status.mirroring.emplace_back("b", 0, video::MirrorPlan{1280, 720, 30, 100});
    rt.status.mirroring.emplace_back("b", 1, video::MirrorPlan{800, 600, 30, 100});
  }
  tunnel::record_flow(*rt.net, 8080, "b");
  refresh_paths_and_uses(rt, std::nullopt);
  refresh_paths_and_uses(rt, std::nullopt);  // the same connection still open is no new forward
  const auto shown = *snapshot_view(rt).connection_history;
  const auto used = shown.sessions.at(0).used;
  ASSERT_EQ(used.size(), 3u);
  EXPECT_EQ(used[0].kind, history::UseKind::watch_in);
  EXPECT_EQ(used[0].size, (history::U32Pair{800, 600}));
  EXPECT_EQ(used[1].kind, history::UseKind::internet_in);
  EXPECT_EQ(used[2].kind, history::UseKind::forward);
  EXPECT_EQ(used[2].out, 1u);
  EXPECT_EQ(snapshot_view(rt).paths.at(rt.net->own_id).watched_by, std::vector<std::string>{"b"});
}

std::uint64_t forwards_counted(Runtime& rt) {
  const auto shown = *snapshot_view(rt).connection_history;
  for (const auto& u : shown.sessions.at(0).used)
    if (u.kind == history::UseKind::forward) return u.out;
  return 0;
}

TEST(RuntimePaths, EachForwardedConnectionCountsWhereItOpens) {
  struct Case {
    const char* what;
    void (*between)(net::NetState&);
    std::uint64_t counted;
  };
  const Case cases[] = {
      {"three opened in one refresh",
       [](net::NetState& n) {
         tunnel::record_flow(n, 8080, "b");
         tunnel::record_flow(n, 8080, "b");
         tunnel::record_flow(n, 3389, "b");
       },
       3},
      {"one opened and closed between two refreshes",
       [](net::NetState& n) {
         tunnel::record_flow(n, 8080, "b");
         tunnel::forget_flow(n, 8080, "b");
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    auto& rt = *r.rt;
    on_network_event(rt, connected(peer("b", "Bee"), 1));
    refresh_paths_and_uses(rt, std::nullopt);
    clear_view_changed(rt);
    c.between(*rt.net);
    refresh_paths_and_uses(rt, std::nullopt);
    EXPECT_TRUE(clear_view_changed(rt)) << "the counted connections are shown";
    EXPECT_EQ(forwards_counted(rt), c.counted);
    refresh_paths_and_uses(rt, std::nullopt);  // nothing opened since
    EXPECT_FALSE(clear_view_changed(rt));
    EXPECT_EQ(forwards_counted(rt), c.counted);
  }
}

}  // namespace
}  // namespace sk::runtime
