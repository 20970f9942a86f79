#include <gtest/gtest.h>

#include "app/runtime/runtime.h"
#include "app/runtime/features.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::trust;
using M = protocol::Message;

void from_peer(Runtime& rt, const std::string& id, M m) { on_network_event(rt, net::event::Message{id, std::move(m)}); }

TEST(RuntimeAnswers, UpdateRequestsAreTakenOnceInFiveMinutesAndOnlyFromTrusted) {
  Rig r;
  auto& rt = *r.rt;
  log::Capture logs("info");
  from_peer(rt, "x", M{M::CheckForUpdate{}});
  EXPECT_EQ(snapshot_view(rt).update_asks, 0u);
  EXPECT_TRUE(logs.contains("asked this computer to look for an update without being trusted; ignored"));
  trust(rt, "b", "Bee");
  from_peer(rt, "b", M{M::CheckForUpdate{}});
  r.clock.advance(10s);
  from_peer(rt, "b", M{M::CheckForUpdate{}});
  EXPECT_EQ(snapshot_view(rt).update_asks, 1u);
  const std::string name = peer_display_name(rt, "b");
  EXPECT_TRUE(logs.contains(name + " asked this computer to look for an update again; it looked a moment ago"));
  r.clock.advance(290s);
  from_peer(rt, "b", M{M::CheckForUpdate{}});
  auto s = snapshot_view(rt);
  EXPECT_EQ(s.update_asks, 2u);
  EXPECT_EQ(s.update_asked_by, name);
}

TEST(RuntimeAnswers, InputRefusedOnlyMarksAnAskThatExists) {
  Rig r;
  auto& rt = *r.rt;
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.input_asks["b"] = ui::InputAsk{};
  }
  from_peer(rt, "b", M{M::InputRefused{"busy"}});
  from_peer(rt, "c", M{M::InputRefused{"no"}});
  auto s = snapshot_view(rt);
  EXPECT_EQ(s.input_asks.at("b").refused, "busy");
  EXPECT_EQ(s.input_asks.count("c"), 0u);
}

TEST(RuntimeAnswers, AWakeAskedByATrustedComputerGoesOutOncePerFiveSeconds) {
  Rig r;
  auto& rt = *r.rt;
  log::Capture logs("debug");
  DeviceInfo sleeper = testing::peer("t", "Tern");
  sleeper.wake.push_back(Wake{{0, 1, 2, 3, 4, 5}, std::array<std::uint8_t, 4>{192, 168, 1, 255}, true});
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events&) { s.known["t"] = sleeper; });
  r.clock.set_system_ms(50'000);
  // Neither side trusted: the message itself is turned away.
  from_peer(rt, "a", M{M::Wake{"t"}});
  EXPECT_EQ(r.wake_sends(), 0u);
  trust(rt, "a", "Ash");
  from_peer(rt, "a", M{M::Wake{"t"}});
  EXPECT_EQ(r.wake_sends(), 0u);
  EXPECT_TRUE(logs.contains("not waking Tern for a: that computer is not trusted here"));
  trust(rt, "t", "Tern");
  from_peer(rt, "a", M{M::Wake{"t"}});
  from_peer(rt, "a", M{M::Wake{"t"}});
  ASSERT_EQ(r.wake_sends(), 1u);
  EXPECT_EQ(r.woken[0], sleeper.wake);
  EXPECT_TRUE(logs.contains("sent Tern a wake-up for a (4 packets)"));
  EXPECT_TRUE(logs.contains("not waking Tern for a: it was sent one a moment ago"));
  // The person's own wake-up shares the spacing, and sends the packets once due.
  wake_peer(rt, "t");
  EXPECT_EQ(r.wake_sends(), 1u);
  r.clock.set_system_ms(55'000);
  wake_peer(rt, "t");
  EXPECT_EQ(r.wake_sends(), 2u);
  EXPECT_TRUE(logs.contains("sent Tern a wake-up (4 packets)"));
}

TEST(RuntimeAnswers, OnlyATurnAwayOfOursAsksTheAccountToCheckIn) {
  Rig r;
  auto& rt = *r.rt;
  {
    std::lock_guard lock(rt.features.account->status_mu);
    rt.features.account->status.state = account::SignInState::SignedIn;
  }
  int checkins = 0;
  rt.features.checkin = [&](CheckinInputs, std::function<void()> done) {
    ++checkins;
    done();
  };
  r.clock.set_system_ms(1'000);
  on_network_event(rt, net::event::Refused{"b", "Bee", "Bee said: no", false});
  EXPECT_EQ(checkins, 0);
  on_network_event(rt, net::event::Refused{"b", "Bee", "not one of yours", true});
  r.clock.advance(20s);
  r.clock.set_system_ms(21'000);
  on_network_event(rt, net::event::Refused{"b", "Bee", "still not", true});
  EXPECT_EQ(checkins, 1) << "at most one check-in in 30 s";
  r.clock.advance(10s);
  on_network_event(rt, net::event::Refused{"b", "Bee", "still not", true});
  EXPECT_EQ(checkins, 2);
  // The latest refusal is the one kept.
  const auto s = snapshot_view(rt);
  EXPECT_EQ(std::get<1>(s.auth_failures.at("b")).reason, "still not");
  EXPECT_EQ(std::get<2>(s.auth_failures.at("b")), 31'000u);
}

TEST(RuntimeAnswers, UnpairingSwitchesOffTheRoutesThroughIt) {
  Config c;
  c.internet_via = "b";
  c.forwards = {Forward{}, Forward{}, Forward{}};
  c.forwards[0].peer = "b", c.forwards[0].local_port = 8080, c.forwards[0].enabled = true;
  c.forwards[1].peer = "b", c.forwards[1].local_port = 9000, c.forwards[1].enabled = false;
  c.forwards[2].peer = "b", c.forwards[2].local_port = 2222, c.forwards[2].enabled = true;
  c.prefs_updated_at = 5;
  Rig r(nullptr, c);
  auto& rt = *r.rt;
  r.clock.set_system_ms(1'000'000);
  (void)testing::posted_commands(rt);
  on_network_event(rt, net::event::Unpaired{"b"});
  // The route and the forwards through it are taken down now, not at the next settings change.
  const auto cmds = testing::posted_commands(rt);
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "StartRouting"), cmds.end());
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "StartProxyService"), cmds.end());
  EXPECT_EQ(snapshot_view(rt).routes_dropped,
            "b is no longer one of your computers, so this computer's traffic goes out on its own connection "
            "again, and the forwards through it (port 8080, 2222) are switched off.");
  std::lock_guard lock(rt.config_mu);
  EXPECT_FALSE(rt.config.internet_via);
  // Routes do not travel with the account, so the shared preferences keep their stamp.
  EXPECT_EQ(rt.config.prefs_updated_at, 5u);
}

TEST(RuntimeAnswers, ALinkTestIsIgnoredOnlyWhileItsTaskRuns) {
  Rig r;
  auto& rt = *r.rt;
  std::vector<std::function<void()>> running;
  rt.link_tester = [&](const std::string&, std::function<void()> finished) { running.push_back(std::move(finished)); };
  on_command(rt, command::TestLink{"b"});
  on_command(rt, command::TestLink{"b"});
  EXPECT_EQ(running.size(), 1u);
  // The task ended without its last record: the entry stays at latency, and blocks nothing.
  running[0]();
  r.clock.set_system_ms(r.clock.system_ms() + 1000);
  on_command(rt, command::TestLink{"b"});
  EXPECT_EQ(running.size(), 2u);
  EXPECT_EQ(snapshot_view(rt).link_tests.at("b").started_ms, r.clock.system_ms());
}

}  // namespace
}  // namespace sk::runtime
