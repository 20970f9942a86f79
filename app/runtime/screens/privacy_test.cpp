// Black-outs of this computer's screens as watchers ask for them and the tick keeps them.

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using M = protocol::Message;

class FreezingPlatform final : public testing::StubPlatform {
 public:
  void set_pointer_frozen(bool on) override { frozen = on; }
  std::atomic<bool> frozen{false};
};

// This computer lets its screens be blacked out; "b" and "c" are trusted and connected.
struct Watched {
  std::shared_ptr<FreezingPlatform> p = std::make_shared<FreezingPlatform>();
  Rig r{p};
  Runtime& rt = *r.rt;
  kit::Receiver<M> to_b = testing::session_for(rt, "b");
  kit::Receiver<M> to_c = testing::session_for(rt, "c");

  Watched() {
    testing::trust(rt, "b", "Bee");
    testing::trust(rt, "c", "Cee");
    rt.local_device->write([](DeviceInfo& d) { d.privacy = true; });
  }
  void watch(const std::string& id, bool on) {
    std::lock_guard lock(rt.screens.outgoing_mu);
    if (on) rt.screens.outgoing.streams[video::StreamKey{id, 0}] = video::StreamEntry{};
    else rt.screens.outgoing.streams.erase(video::StreamKey{id, 0});
  }
  void ask(const std::string& id, bool on) {
    on_network_event(rt, net::event::Message{id, M{M::PrivacyRequest{on}}});
  }
  std::vector<M::PrivacyState> told(kit::Receiver<M>& rx) {
    std::vector<M::PrivacyState> out;
    for (auto& m : testing::drain(rx))
      if (auto* s = m.get<M::PrivacyState>()) out.push_back(*s);
    return out;
  }
  std::optional<std::string> curtain() {
    std::lock_guard lock(r.woken_mu);
    return r.curtain;
  }
  int locks() {
    std::lock_guard lock(r.woken_mu);
    return r.locks;
  }
  bool armed() {
    std::lock_guard lock(rt.engine_mu);
    return rt.engine.blacked_out;
  }
};

TEST(Privacy, ARefusedRequestIsAnsweredOnceWithWhy) {
  struct Case {
    bool allowed, watching;
    std::string text;
  };
  const Case cases[] = {
      {false, true, "Here does not allow its screens to be blacked out."},
      {true, false, "Here's screens can only be blacked out while you are watching one of them."},
  };
  for (const auto& c : cases) {
    Watched w;
    w.rt.local_device->write([&](DeviceInfo& d) { d.privacy = c.allowed; });
    w.watch("b", c.watching);
    w.ask("b", true);
    const auto told = w.told(w.to_b);
    ASSERT_EQ(told.size(), 1u) << c.text;
    EXPECT_EQ(told[0], (M::PrivacyState{false, c.text}));
    EXPECT_FALSE(w.curtain());
    EXPECT_FALSE(w.p->frozen.load());
  }
}

TEST(Privacy, AWatchersBlackOutHoldsUntilItIsWithdrawnAndThenLocks) {
  Watched w;
  log::Capture logs("info");
  w.watch("b", true);
  w.ask("b", true);
  const std::string bee = peer_display_name(w.rt, "b");
  EXPECT_EQ(w.curtain(), bee);
  EXPECT_TRUE(w.p->frozen.load());
  EXPECT_TRUE(w.armed());
  EXPECT_EQ(snapshot_view(w.rt).curtain, std::vector<std::string>{bee});
  EXPECT_EQ(w.told(w.to_b), (std::vector<M::PrivacyState>{{true, std::nullopt}}));
  EXPECT_TRUE(logs.contains("this computer's screens are blacked out for " + bee));

  // Asked again, the holder hears where it stands; nothing else changes.
  w.ask("b", true);
  EXPECT_EQ(w.told(w.to_b), (std::vector<M::PrivacyState>{{true, std::nullopt}}));

  // A second holder changes only the curtain's text.
  w.watch("c", true);
  w.ask("c", true);
  EXPECT_EQ(w.curtain(), bee + ", " + peer_display_name(w.rt, "c"));
  w.ask("c", false);
  EXPECT_EQ(w.told(w.to_c), (std::vector<M::PrivacyState>{{true, std::nullopt}, {false, std::nullopt}}));
  EXPECT_EQ(w.curtain(), bee);
  EXPECT_EQ(w.locks(), 0);

  w.ask("b", false);
  EXPECT_FALSE(w.curtain());
  EXPECT_FALSE(w.p->frozen.load());
  EXPECT_FALSE(w.armed());
  EXPECT_TRUE(snapshot_view(w.rt).curtain.empty());
  EXPECT_EQ(w.told(w.to_b), (std::vector<M::PrivacyState>{{false, std::nullopt}}));
  EXPECT_EQ(w.locks(), 1);
  EXPECT_TRUE(logs.contains("the watching that blacked out the screens has ended: locking this computer"));
}

TEST(Privacy, TheEscapeChordAndTheSettingEndItWithoutALock) {
  {
    Watched w;
    w.watch("b", true);
    w.ask("b", true);
    (void)w.told(w.to_b);
    on_command(w.rt, command::EscapeChord{});
    EXPECT_FALSE(w.curtain());
    EXPECT_EQ(w.locks(), 0);
    EXPECT_EQ(w.told(w.to_b), (std::vector<M::PrivacyState>{{false, "Somebody at Here brought its screens back."}}));
    // While somebody still watches, a new ask is turned down.
    w.ask("b", true);
    EXPECT_EQ(w.told(w.to_b), (std::vector<M::PrivacyState>{{false, "Somebody at Here brought its screens back."}}));
  }
  {
    Watched w;
    save_and_apply_settings(w.rt, [](Config& c) { c.allow_blackout = true; });
    w.rt.local_device->write([](DeviceInfo& d) { d.privacy = true; });
    w.watch("b", true);
    w.ask("b", true);
    (void)w.told(w.to_b);
    save_and_apply_settings(w.rt, [](Config& c) { c.allow_blackout = false; });
    EXPECT_FALSE(w.curtain());
    EXPECT_EQ(w.locks(), 0);
    EXPECT_EQ(w.told(w.to_b), (std::vector<M::PrivacyState>{{false, "Here no longer lets its screens be blacked out."}}));
  }
}

TEST(Privacy, TheTickKeepsTheCurtainAndEndsABlackOutNobodyWatchesAfterFiveSeconds) {
  Watched w;
  log::Capture logs("warn");
  w.watch("b", true);
  w.ask("b", true);
  on_housekeeping_tick(w.rt);
  {
    std::lock_guard lock(w.r.woken_mu);
    EXPECT_EQ(w.r.renewals, 1) << "a held lease is renewed";
    w.r.curtain.reset();  // the lease ran out
  }
  on_housekeeping_tick(w.rt);
  EXPECT_EQ(w.curtain(), peer_display_name(w.rt, "b"));
  EXPECT_TRUE(logs.contains("the curtain's lease ran out while it was still wanted; putting it back"));

  // A watcher that stops watching keeps its black-out for 5 s, then loses it.
  w.watch("b", false);
  on_housekeeping_tick(w.rt);
  w.r.clock.set_system_ms(w.r.clock.system_ms() + 4'999);
  on_housekeeping_tick(w.rt);
  EXPECT_TRUE(w.curtain());
  w.r.clock.set_system_ms(w.r.clock.system_ms() + 1);
  on_housekeeping_tick(w.rt);
  EXPECT_FALSE(w.curtain());
  EXPECT_EQ(w.locks(), 1);
}

}  // namespace
}  // namespace sk::runtime
