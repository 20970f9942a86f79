// Black-outs of this computer's screens as watchers ask for them and the tick keeps them.

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/screens/recording_surface_testing.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "platform/overlay/overlay.h"

#include <cmath>
#include <thread>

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

// A watched computer whose curtain is a real overlay over recorded windows.
struct Curtained {
  std::shared_ptr<testing::SurfaceBook> book = std::make_shared<testing::SurfaceBook>();
  std::unique_ptr<overlay::Overlay> o;
  Watched w;

  explicit Curtained(bool surface_excludes = true) {
    overlay::OverlayOptions opt = testing::recording_overlay(book);
    opt.sleep = [](Duration) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    opt.surface_excludes = surface_excludes;
    o = std::make_unique<overlay::Overlay>(std::move(opt));
    w.rt.features.overlay_curtain = nullptr;
    w.rt.features.overlay_curtain_up = nullptr;
    w.rt.features.overlay_renew = nullptr;
    w.rt.features.overlay = o.get();
  }
  ~Curtained() { w.rt.features.overlay = nullptr; }
  std::optional<std::string> label() {
    // The overlay's thread starts with the first plan that shows something.
    (void)testing::eventually([&] { return o->thread_started(); });
    o->settle();
    return book->line1();
  }
};

const M::PrivacyState kCouldNotKeep{false, "Here could not keep its screens blacked out."};

// The watcher's side and this one's: the ask from the window, the curtain, the frozen
// pointer, the watcher told; then its watching ends and, over 4,999 ms later, the lock.
TEST(BlackOut, AWatchersAskCoversTheScreensUntilItsWatchingHasEndedForFiveSeconds) {
  Curtained a;
  Watched& w = a.w;
  {
    std::lock_guard lock(w.rt.engine_mu);
    w.rt.engine.peers["b"] = testing::peer("b", "Bee");
  }
  w.watch("b", true);
  testing::Rig bee;
  Runtime& b = *bee.rt;
  kit::Receiver<M> b_to_a = testing::session_for(b, "a");
  testing::trust(b, "a", "Ay");
  {
    WatchSession s;
    s.shown.peer = "a";
    s.shown.monitor = 0;
    s.shown.plan = video::MirrorPlan{};
    std::lock_guard lock(b.screens.watching_mu);
    b.screens.watching = std::move(s);
  }
  // Carries what each side queued for the other, as the connection would.
  auto carry = [&] {
    for (auto& m : testing::drain(b_to_a)) on_network_event(w.rt, net::event::Message{"b", std::move(m)});
    for (auto& m : testing::drain(w.to_b)) on_network_event(b, net::event::Message{"a", std::move(m)});
  };

  apply_request(b, ipc::req::BlackOut{true});
  carry();
  EXPECT_EQ(a.label(), "In use from Bee");
  EXPECT_TRUE(w.p->frozen.load());
  EXPECT_EQ(snapshot_view(w.rt).curtain, std::vector<std::string>{"Bee"});
  ASSERT_TRUE(snapshot_view(b).watching);
  EXPECT_TRUE(snapshot_view(b).watching->blackout);

  apply_request(b, ipc::req::StopWatching{});
  carry();
  w.r.clock.set_system_ms(w.r.clock.system_ms() + 4'999);
  on_housekeeping_tick(w.rt);
  EXPECT_TRUE(a.o->curtain_is_up());
  EXPECT_EQ(w.locks(), 0);
  w.r.clock.set_system_ms(w.r.clock.system_ms() + 1);
  on_housekeeping_tick(w.rt);
  EXPECT_FALSE(a.o->curtain_is_up());
  EXPECT_EQ(a.o->curtain_text(), std::nullopt);
  EXPECT_FALSE(w.p->frozen.load());
  EXPECT_EQ(w.locks(), 1);
}

TEST(BlackOut, TheAskGoesOnlyToAWatchedComputerStillConnected) {
  Rig r;
  Runtime& rt = *r.rt;
  kit::Receiver<M> to_a = testing::session_for(rt, "a");
  log::Capture logs("info");
  apply_request(rt, ipc::req::BlackOut{true});
  EXPECT_TRUE(testing::drain(to_a).empty());
  EXPECT_FALSE(logs.contains("asking"));
  for (const std::string peer : {"a", "gone"}) {
    {
      WatchSession s;
      s.shown.peer = peer;
      std::lock_guard lock(rt.screens.watching_mu);
      rt.screens.watching = std::move(s);
    }
    apply_request(rt, ipc::req::BlackOut{true});
    const auto w = snapshot_view(rt).watching;
    ASSERT_TRUE(w);
    if (peer == "a") {
      EXPECT_EQ(testing::drain(to_a), std::vector<M>{M{M::PrivacyRequest{true}}});
      EXPECT_EQ(w->blackout_note, std::nullopt);
    } else {
      EXPECT_EQ(w->blackout_note, "That computer is not connected.");
    }
  }
}

// A curtain that cannot show is no black-out: the watcher is told so once, nothing
// counts as covered, and the computer locks as a black-out's end would.
TEST(BlackOut, ACurtainThatCannotCoverTheScreensEndsItForTheWatcher) {
  struct Case {
    const char* what;
    bool surface_excludes, window_excludes;
    std::vector<RawRect> monitors;
  };
  const Case cases[] = {
      {"nothing here keeps a window out of a capture", false, true, {{0, 0, 1920, 1080}}},
      {"the curtain's window shows in a capture", true, false, {{0, 0, 1920, 1080}}},
      {"no monitor to lay the curtain on", true, true, {}},
  };
  for (const auto& c : cases) {
    Curtained a(c.surface_excludes);
    {
      std::lock_guard lock(a.book->mu);
      a.book->excludes = c.window_excludes;
      a.book->monitors = c.monitors;
    }
    Watched& w = a.w;
    w.watch("b", true);
    w.ask("b", true);
    EXPECT_EQ(w.told(w.to_b), std::vector<M::PrivacyState>{kCouldNotKeep}) << c.what;
    EXPECT_TRUE(snapshot_view(w.rt).curtain.empty()) << c.what;
    EXPECT_FALSE(w.armed()) << c.what;
    EXPECT_FALSE(w.p->frozen.load()) << c.what;
    EXPECT_EQ(w.locks(), 1) << c.what;
    // Nothing holds it any more, so the tick changes nothing.
    on_housekeeping_tick(w.rt);
    EXPECT_TRUE(w.told(w.to_b).empty()) << c.what;
  }
}

TEST(BlackOut, ACurtainThatStopsHidingFromCapturesEndsItForEveryHolder) {
  Curtained a;
  Watched& w = a.w;
  w.watch("b", true);
  w.watch("c", true);
  w.ask("b", true);
  w.ask("c", true);
  (void)w.told(w.to_b);
  (void)w.told(w.to_c);
  ASSERT_EQ(snapshot_view(w.rt).curtain.size(), 2u);
  // A second monitor arrives whose curtain window would show in a capture.
  {
    std::lock_guard lock(a.book->mu);
    a.book->excludes = false;
    a.book->monitors.push_back({1920, 0, 1280, 720});
  }
  a.o->monitors_changed();
  a.o->settle();
  on_housekeeping_tick(w.rt);
  EXPECT_EQ(w.told(w.to_b), std::vector<M::PrivacyState>{kCouldNotKeep});
  EXPECT_EQ(w.told(w.to_c), std::vector<M::PrivacyState>{kCouldNotKeep});
  EXPECT_TRUE(snapshot_view(w.rt).curtain.empty());
  EXPECT_FALSE(w.p->frozen.load());
  EXPECT_EQ(w.locks(), 1);
}

// The overlay dims as the engine's level changes, and only then.
TEST(Overlay, ThePointerCommandsPassANewDimmingLevelOn) {
  Curtained a;
  struct Step {
    double before, after, level;
  };
  const Step steps[] = {{0, 0.4, 0.4}, {0.4, 0.4, 0.4}, {0.4, 0, 0}, {0, 1.5, 1.0}, {1.5, std::nan(""), 0}};
  for (const auto& s : steps) {
    LayoutSnapshot before, after;
    before.dimming = s.before;
    after.dimming = s.after;
    run_pointer_commands(a.w.rt, before, after);
    EXPECT_DOUBLE_EQ(a.o->plan().level, s.level) << s.before << " to " << s.after;
  }
}

}  // namespace
}  // namespace sk::runtime
