#include "app/runtime/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/config/document.h"
#include "core/config/store.h"
#include "core/net/trust/trust.h"
#include "core/net/trust/trust_rig.h"
#include "platform/api/base.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using testing::eventually;
using testing::Rig;
using testing::session_for;

// Commands the loop would have carried out, taken from the parked channel.
std::vector<std::string> posted(Runtime& rt) { return testing::posted_commands(rt); }

// Returns a copy taken under the settings lock, so a test can compare or edit it at leisure.
// Changing the copy does not touch the runtime; only a save puts it there.
Config running(Runtime& rt) {
  std::lock_guard lock(rt.config_mu);
  return rt.config;
}

// Overlay calls go to counters instead of the process's overlay.
struct QuietOverlay {
  // Counts the calls, not just the last value, so a test can tell a repeated "on" from no call at
  // all.
  int wanted_calls = 0;
  bool last_wanted = false;
  std::vector<bool> blinks;
  std::vector<std::tuple<bool, double, double>> dots;
  // The hooks capture this object by address, so it has to stay where it is while the runtime can
  // still call the overlay.
  void install(Runtime& rt) {
    rt.features.overlay_wanted = [this](bool on) {
      ++wanted_calls;
      last_wanted = on;
    };
    rt.features.overlay_blink = [this](bool on) { blinks.push_back(on); };
    rt.features.overlay_laser = [this](bool on, double x, double y) { dots.emplace_back(on, x, y); };
    // The curtain always reads as down, so no test here meets a black-out that is already showing
    // unless it replaces this hook.
    rt.features.overlay_curtain_up = [] { return false; };
  }
};

// The base is built before the constructor body runs, so the runtime already exists when the
// overlay hooks are put into it.
struct FeatureRig : Rig {
  QuietOverlay overlay;
  FeatureRig() { overlay.install(*rt); }
};

// A window sends two copies, the settings it started from and its edit, and only fields that
// differ between them are applied to what runs now. Here the clipboard switch and the internet
// route differ and are taken. The pairing "p" is in neither copy, which must not be read as a
// removal.
TEST(WindowSettings, OnlyWhatTheWindowChangedIsTaken) {
  FeatureRig r;
  auto& rt = *r.rt;
  Config base = running(rt);
  base.internet_via = "b";
  save_and_apply_settings(rt, [](Config& c) { c.internet_via = "b"; });
  // Read again after the save, so the base is exactly what runs, with the route through "b" and
  // any stamp the save made.
  base = running(rt);
  (void)posted(rt);

  // Meanwhile a pairing lands and the account brings a name; the window saw neither.
  save_and_apply_settings(rt, [](Config& c) {
    c.paired["p"] = Paired{"Pea"};
    c.last_seen["p"] = 5;
  });
  // Built from the older base, so the edit lacks the pairing that landed since. Writing this copy
  // over the running settings whole would lose "p".
  Config edited = base;
  edited.share_clipboard = false;
  edited.internet_via.reset();
  edited.paired["intruder"] = Paired{"X"};  // kept settings are never the window's
  edited.layout.positions["intruder"] = RawOffset{1, 2};
  apply_window_settings(rt, base, edited);

  Config now = running(rt);
  EXPECT_FALSE(now.share_clipboard);
  EXPECT_FALSE(now.internet_via.has_value());
  EXPECT_EQ(now.paired.count("p"), 1u);
  EXPECT_EQ(now.paired.count("intruder"), 0u);
  EXPECT_EQ(now.layout.positions.count("intruder"), 0u);
  EXPECT_EQ(now.last_seen.at("p"), 5u);
  auto cmds = posted(rt);
  // Clearing the route has to restart the routing, so a window's edit must go through the same
  // consequences as any other settings change.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "StartRouting"), cmds.end());
  // The file holds what runs.
  auto on_disk = config::open_config_in(r.dir.path());
  // Opened afresh from the folder, which shows that the merged settings were saved and not only
  // kept in memory.
  EXPECT_FALSE(on_disk.share_clipboard);
  EXPECT_EQ(on_disk.paired.count("p"), 1u);
}

// A window, or any program on the pipe, never renames this computer through a settings edit.
TEST(WindowSettings, ThisComputersIdsStayWhateverTheCopiesSay) {
  const std::string own(64, 'a'), legacy = "0f0e0d0c-0b0a-4908-8706-050403020100";
  const std::string other(64, 'c'), other_legacy = "01020304-0506-4708-890a-0b0c0d0e0f10";
  struct Case {
    const char* what;
    std::optional<std::string> base_id, base_legacy, edit_id;
    // The outer optional says whether the case touches the legacy id, the inner one what it
    // becomes. An empty outer value leaves the id as in base, while an engaged outer value holding
    // an empty inner one removes it; the third case needs that difference.
    std::optional<std::optional<std::string>> edit_legacy;  // none: as in base
  };
  const Case cases[] = {
      {"the edit names another id", {}, {}, other, {}},
      {"the edit names another legacy id", {}, {}, {}, other_legacy},
      {"the edit drops the legacy id", {}, {}, {}, std::optional<std::string>()},
      {"base and edit name ids of their own", std::string(64, 'd'), other_legacy, other, legacy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeatureRig r;
    auto& rt = *r.rt;
    // Gives the computer known ids through an ordinary settings change. That path may set them;
    // only the window's path below has to leave them alone.
    save_and_apply_settings(rt, [&](Config& cfg) {
      cfg.device_id = own;
      cfg.legacy_device_id = legacy;
    });
    Config base = running(rt);
    // A base with foreign ids makes the comparison itself misleading: the edit may differ from
    // base or agree with it, and neither may carry an id into the running settings.
    if (c.base_id) base.device_id = *c.base_id;
    if (c.base_legacy) base.legacy_device_id = *c.base_legacy;
    Config edited = base;
    if (c.edit_id) edited.device_id = *c.edit_id;
    if (c.edit_legacy) edited.legacy_device_id = *c.edit_legacy;
    // Flipping a switch and changing the name puts real changes beside the forged ids, so a merge
    // that refused the whole edit would fail here too. The name may change; the two ids may not.
    edited.share_clipboard = !base.share_clipboard;
    edited.device_name = "Renamed";
    apply_window_settings(rt, base, edited);

    Config now = running(rt);
    EXPECT_EQ(now.device_id, own);
    EXPECT_EQ(now.legacy_device_id, legacy);
    EXPECT_EQ(now.share_clipboard, edited.share_clipboard);
    EXPECT_EQ(now.device_name, "Renamed");
    // The file holds what runs, read as written.
    std::ifstream in(r.dir.path() / "config.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto on_disk = config::parse_config_json(text);
    ASSERT_TRUE(on_disk) << on_disk.error().to_string();
    EXPECT_EQ(on_disk->device_id, own);
    EXPECT_EQ(on_disk->legacy_device_id, legacy);
    EXPECT_EQ(on_disk->share_clipboard, edited.share_clipboard);
  }
}

// NaN compares unequal to everything, itself included, so a plain "differs from base" check would
// take it for a change. The speed has to stay at 1.0, while the screen switch from the same edit
// is still applied: the bad number is dropped alone, not the whole request.
TEST(WindowSettings, NaNIsNeverTaken) {
  FeatureRig r;
  auto& rt = *r.rt;
  save_and_apply_settings(rt, [](Config& c) { c.paired["p"] = Paired{"Pea"}; });
  Config base = running(rt);
  Config edited = base;
  edited.pointer_speed = std::nan("");
  edited.share_screen = false;
  apply_window_settings(rt, base, edited);
  EXPECT_EQ(running(rt).pointer_speed, 1.0);
  EXPECT_FALSE(running(rt).share_screen);

}

TEST(SettingsChange, TheSyncedPreferencesStamp) {
  // This is 4503599627370497, one above 2 to the power of 52, written as an integer so that no
  // rounding through a double can blur it.
  constexpr std::uint64_t big = (std::uint64_t{1} << 52) + 1;
  FeatureRig r;
  auto& rt = *r.rt;
  r.clock.set_system_ms(0);
  // Cleared first, so a flag found set later can only come from a save made in this test.
  rt.account_sync_pending.store(false);
  save_and_apply_settings(rt, [](Config&) {});
  EXPECT_EQ(running(rt).prefs_updated_at, 0u);  // nothing changed: no stamp, no sync
  EXPECT_FALSE(rt.account_sync_pending.load());
  // The edit writes the stamp field itself. With the clock at 0 the result is 1, so neither the
  // edit's huge number nor the bare clock value is kept, yet the stamp still moves up from 0 and a
  // sync is asked for.
  save_and_apply_settings(rt, [&](Config& c) { c.prefs_updated_at = big; });
  EXPECT_EQ(running(rt).prefs_updated_at, 1u);
  EXPECT_TRUE(rt.account_sync_pending.load());
}

// The overlay is needed while dimming is above zero or a black-out is allowed, and it is told only
// when that answer changes. Going from 0 to 0.5 tells it once, and 0.5 to 0.7 changes nothing.
// Dimming back to 0 also stays silent, because the black-out was allowed just before.
TEST(SettingsChange, TheOverlayIsToldOnlyWhenDimmingCrossesZero) {
  FeatureRig r;
  auto& rt = *r.rt;
  save_and_apply_settings(rt, [](Config& c) { c.dim_inactive = 0.5; });
  EXPECT_EQ(r.overlay.wanted_calls, 1);
  EXPECT_TRUE(rt.features.overlay_needed.load());
  save_and_apply_settings(rt, [](Config& c) { c.dim_inactive = 0.7; });
  EXPECT_EQ(r.overlay.wanted_calls, 1);
  save_and_apply_settings(rt, [](Config& c) { c.allow_blackout = true; });
  save_and_apply_settings(rt, [](Config& c) { c.dim_inactive = 0; });
  EXPECT_EQ(r.overlay.wanted_calls, 1);  // the black-out still wants it
  {
    std::lock_guard lock(rt.engine_mu);
    // The engine gets the new dimming value even when the overlay is not told, so the two updates
    // must not hang on the same condition.
    EXPECT_EQ(rt.engine.settings.dim_inactive, 0);
  }
}

TEST(SettingsChange, WhatEachChangePosts) {
  FeatureRig r;
  auto& rt = *r.rt;
  (void)posted(rt);
  struct Case {
    const char* what;
    SettingsChange change;
    // The exact list of commands expected, so an extra command fails the case just as a missing
    // one does.
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", [](Config&) {}, {}},
      {"an empty internet_via", [](Config& c) { c.internet_via = ""; }, {"StartRouting"}},
      {"the proxy port", [](Config& c) { c.proxy_port = 1081; }, {"StartRouting"}},
      {"a forward", [](Config& c) { c.forwards.push_back(Forward{4000, "b", "127.0.0.1", 7, true}); },
       {"StartProxyService"}},
      {"forwards reordered",
       [](Config& c) {
         c.forwards.push_back(Forward{4001, "b", "127.0.0.1", 8, true});
         std::swap(c.forwards[0], c.forwards[1]);
       },
       {"StartProxyService"}},
  };
  // The cases share one runtime and build on each other: the reorder case needs the forward added
  // by the case before it. Moving or removing a case changes what the later ones start from.
  for (auto& c : cases) {
    save_and_apply_settings(rt, c.change);
    auto got = posted(rt);
    // Saving the layout is left out of the comparison, so the lists speak only of the services
    // that have to restart.
    std::erase_if(got, [](const std::string& n) { return n == "SaveLayout"; });
    EXPECT_EQ(got, c.want) << c.what;
  }
  save_and_apply_settings(rt, [](Config& c) { c.open_ports = {22, 8080}; });
  // The open ports and the sharing switch are read from state shared with the tunnels. They have
  // to be up to date as soon as the save returns, since no loop runs here to carry out a command.
  EXPECT_EQ(rt.tunnels.open_ports->copy(), (std::set<std::uint16_t>{22, 8080}));
  save_and_apply_settings(rt, [](Config& c) { c.share_internet = true; });
  EXPECT_TRUE(rt.tunnels.share_internet->load());
  save_and_apply_settings(rt, [](Config& c) { c.share_internet = false; });
  EXPECT_FALSE(rt.tunnels.share_internet->load());
}

// The first ring would end at second 30. The repeat at second 20 moves the end to 50, so the step
// at second 35 still reports a ring. Once "b" has taken over, a stop from "a" is ignored and only
// the one from "b" counts. The blinks are one on and one off, so neither the repeat nor the
// takeover starts the blinking again.
TEST(Rings, ARingLastsThirtySecondsFromTheLatestAskAndOnlyItsRingerStopsIt) {
  FeatureRig r;
  auto& rt = *r.rt;
  ring_from_peer(rt, "a", true);
  EXPECT_TRUE(rt.ringing.load());
  EXPECT_EQ(snapshot_view(rt).rung_by, "a");
  const auto gen = rt.features.ring_generation.load();
  r.clock.advance(20s);
  ring_from_peer(rt, "a", true);  // extends; no second watch
  // The generation names the ring a watch belongs to. It stays the same when the ring is extended,
  // so the watch already running goes on and no second one beeps beside it.
  EXPECT_EQ(rt.features.ring_generation.load(), gen);
  r.clock.advance(15s);
  EXPECT_TRUE(ring_watch_step(rt, gen));
  ring_from_peer(rt, "b", true);  // b takes it over
  ring_from_peer(rt, "a", false);
  EXPECT_TRUE(rt.ringing.load());
  ring_from_peer(rt, "b", false);
  EXPECT_FALSE(rt.ringing.load());
  EXPECT_FALSE(snapshot_view(rt).rung_by.has_value());
  EXPECT_EQ(r.overlay.blinks, (std::vector<bool>{true, false}));

  // A new ring: the old watch ends without beeping, the new one runs out after 30 s.
  ring_from_peer(rt, "a", true);
  // A ring is on at this moment, yet the step for the old generation says to stop. Checking only
  // whether something rings would leave two watches beeping for one ring.
  EXPECT_FALSE(ring_watch_step(rt, gen));
  const auto gen2 = rt.features.ring_generation.load();
  // The end is inclusive: a step exactly 30 seconds after the ask already ends the ring, and that
  // step is also what clears the ringing flag.
  r.clock.advance(30s);
  EXPECT_FALSE(ring_watch_step(rt, gen2));
  EXPECT_FALSE(rt.ringing.load());
}

TEST(Rings, ThePersonsOwnInputEndsTheRingAndTheNextRingShowsAgain) {
  FeatureRig r;
  auto& rt = *r.rt;
  ring_from_peer(rt, "a", true);
  const auto first = rt.features.ring_generation.load();
  EXPECT_TRUE(ring_watch_step(rt, first)) << "it beeps while it rings";
  // Input at this computer ends the ring whoever started it, unlike a stop from a peer, which has
  // to come from the ringer.
  on_local_input(rt, CapturedInput{CapturedInput::Key{Key::KeyA, true, "a"}});
  EXPECT_FALSE(rt.ringing.load());
  EXPECT_FALSE(snapshot_view(rt).rung_by.has_value()) << "the window still names the ringer";
  EXPECT_EQ(r.overlay.blinks, (std::vector<bool>{true, false}));
  {
    std::lock_guard lock(rt.features.ring_mu);
    // The ringer itself has to go along with the name in the view, or the next ring could be
    // mistaken for an extension of this one and neither blink nor get a generation of its own.
    EXPECT_FALSE(rt.features.ringer.has_value());
  }
  EXPECT_FALSE(ring_watch_step(rt, first)) << "the beeps go on after the key";

  // Another ring is a new one: it blinks, beeps and names its ringer.
  ring_from_peer(rt, "b", true);
  EXPECT_TRUE(rt.ringing.load());
  EXPECT_EQ(snapshot_view(rt).rung_by, "b");
  EXPECT_EQ(r.overlay.blinks, (std::vector<bool>{true, false, true}));
  const auto second = rt.features.ring_generation.load();
  EXPECT_NE(second, first);
  EXPECT_TRUE(ring_watch_step(rt, second));
  // A movement of the mouse ends it as well.
  on_local_input(rt, CapturedInput{CapturedInput::Motion{10, 10, 1, 0}});
  EXPECT_FALSE(snapshot_view(rt).rung_by.has_value());
  EXPECT_EQ(r.overlay.blinks, (std::vector<bool>{true, false, true, false}));
}

TEST(Rings, TheLaserDotBelongsToOneComputerAtATime) {
  FeatureRig r;
  auto& rt = *r.rt;
  laser_from_peer(rt, "a", 1, 2, true);
  laser_from_peer(rt, "b", 5, 5, true);  // ignored
  laser_from_peer(rt, "a", 3, 4, true);
  laser_from_peer(rt, "b", 0, 0, false);  // ignored
  laser_from_peer(rt, "a", 9, 9, false);
  laser_from_peer(rt, "b", 5, 6, true);
  using D = std::tuple<bool, double, double>;
  // Four dots come from six calls, since the two from "b" are dropped while "a" owns the dot.
  // Taking the dot away reports 0, 0 and not the 9, 9 that came with the message, and it frees the
  // dot for "b".
  EXPECT_EQ(r.overlay.dots, (std::vector<D>{{true, 1, 2}, {true, 3, 4}, {false, 0, 0}, {true, 5, 6}}));
}

// Leaving works like a stop for everything a computer showed here. When "b" goes, the dot of "a"
// stays; when "a" goes, its dot is taken down. The notes about a held keyboard and a lock screen
// go with each of them, so the view holds none at the end.
TEST(Rings, AComputerThatLeavesTakesItsDotAndWhatItReportedWithIt) {
  FeatureRig r;
  auto& rt = *r.rt;
  testing::trust(rt, "a", "Ash");
  testing::trust(rt, "b", "Birch");
  auto from = [&](const std::string& id, M m) { on_network_event(rt, net::event::Message{id, std::move(m)}); };
  from("a", M::Laser{1, 2, true});
  for (const std::string id : {"a", "b"}) {
    from(id, M::SecureInput{std::string("Vault")});
    from(id, M::Desk{protocol::DeskKind::lock_screen});
  }
  using D = std::tuple<bool, double, double>;
  from("b", M::Leave{});
  EXPECT_EQ(r.overlay.dots, (std::vector<D>{{true, 1, 2}})) << "another computer's leaving keeps the dot";
  from("a", M::Leave{});
  EXPECT_EQ(r.overlay.dots, (std::vector<D>{{true, 1, 2}, {false, 0, 0}}));
  const auto s = snapshot_view(rt);
  EXPECT_TRUE(s.secure_input_peers.empty());
  EXPECT_TRUE(s.desk_peers.empty());
  from("b", M::Laser{5, 6, true});
  EXPECT_EQ(r.overlay.dots.back(), (D{true, 5, 6})) << "the dot is free for the next computer";
}

TEST(Rings, WakeUpsAreSpacedAndAConnectedComputerIsLeftAlone) {
  FeatureRig r;
  auto& rt = *r.rt;
  auto other = session_for(rt, "o");
  auto awake = session_for(rt, "awake");
  // Counts the wake requests passed to the connected computer "o" and drains its queue on the way,
  // so each call gives only the number since the last one.
  auto wakes = [&] {
    int n = 0;
    while (auto m = other.try_recv())
      if (m.item->is<M::Wake>()) ++n;
    return n;
  };
  r.clock.set_system_ms(100'000);
  wake_peer(rt, "sleeper");
  // The second request follows at once and is held back, so only one reaches "o". The same request
  // five seconds later goes through again.
  wake_peer(rt, "sleeper");
  EXPECT_EQ(wakes(), 1);
  EXPECT_EQ(snapshot_view(rt).waking.at("sleeper"), 100'000u);
  r.clock.advance(5s);
  // The clock has a running time and a time of day. The view shows the time of day, so it is set
  // to match the five seconds just passed.
  r.clock.set_system_ms(105'000);
  wake_peer(rt, "sleeper");
  EXPECT_EQ(wakes(), 1);
  wake_peer(rt, "awake");
  EXPECT_EQ(wakes(), 0);
  EXPECT_EQ(snapshot_view(rt).waking.count("awake"), 0u);

  // Asking a computer that is not connected to ring must leave no entry, or the window would show
  // a ring nobody hears. For "o" the entry is the time of day at which the ring ends, 105,000 plus
  // 30,000 milliseconds.
  ring_peer(rt, "gone", true);
  EXPECT_TRUE(snapshot_view(rt).ringing.empty());
  ring_peer(rt, "o", true);
  EXPECT_EQ(snapshot_view(rt).ringing.at("o"), 105'000u + 30'000u);
  ask_input(rt, "phone");
  EXPECT_EQ(snapshot_view(rt).input_asks.at("phone").refused, "That phone is not connected.");
}

// A platform whose front application and service link the test sets.
class FrontPlatform final : public testing::StubPlatform {
 public:
  std::optional<std::string> front_window_app() override {
    std::lock_guard lock(mu);
    return front;
  }
  std::uint8_t service_link_state() override { return 1; }
  void set_front(std::optional<std::string> app) {
    std::lock_guard lock(mu);
    front = std::move(app);
  }

 private:
  std::mutex mu;
  std::optional<std::string> front;
};

// The pointer on computer b, whose messages the test reads.
struct DrivingB {
  // Members are built in the order they are declared: the platform first, as the rig is made from
  // it, then the session, which needs the rig's runtime. Reordering them would use a member before
  // it exists.
  std::shared_ptr<FrontPlatform> platform = std::make_shared<FrontPlatform>();
  Rig r{platform};
  kit::Receiver<M> b = session_for(*r.rt, "b");
  DrivingB() {
    on_network_event(*r.rt, testing::connected(testing::peer("b", "Bee"), 1));
    // Takes the pointer over to "b" for real. This may already send messages, so a test that
    // counts them drains the queue first.
    go_to_peer(*r.rt, "b");
  }
  // Empties the queue and keeps only the notes about the keyboard holder. An entry without a value
  // is a message saying that no application holds it any more, which differs from no message at
  // all.
  std::vector<std::optional<std::string>> secure() {
    std::vector<std::optional<std::string>> out;
    while (auto m = b.try_recv())
      if (auto* s = m.item->get<M::SecureInput>()) out.push_back(s->app);
    return out;
  }
};

// The same holder is looked at twice but told once, as the last note sent is remembered. When the
// application goes, one message without a name follows and the view's own note is cleared.
TEST(KeyboardHolder, TheDrivenComputerHearsOfAnElevatedApplicationOnce) {
  DrivingB d;
  auto& rt = *d.r.rt;
  auto& platform = d.platform;
  auto secure = [&] { return d.secure(); };
  (void)secure();
  platform->set_front("regedit");
  note_keyboard_holder(rt);
  note_keyboard_holder(rt);
  EXPECT_EQ(secure(), (std::vector<std::optional<std::string>>{"regedit"}));
  EXPECT_EQ(snapshot_view(rt).secure_input_here, "regedit");
  platform->set_front(std::nullopt);
  note_keyboard_holder(rt);
  EXPECT_EQ(secure(), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_FALSE(snapshot_view(rt).secure_input_here.has_value());
}

// The pointer goes from one other computer straight to another: the new one hears at once
// that an application here holds the keyboard, not a housekeeping tick later.
TEST(KeyboardHolder, AComputerReachedFromAnotherHearsOfTheHolderAtOnce) {
  DrivingB d;
  auto& rt = *d.r.rt;
  kit::Receiver<M> c = session_for(rt, "c");
  on_network_event(rt, testing::connected(testing::peer("c", "Sea"), 2));
  d.platform->set_front("regedit");
  note_keyboard_holder(rt);
  EXPECT_EQ(d.secure(), (std::vector<std::optional<std::string>>{"regedit"}));
  go_to_peer(rt, "c");
  {
    std::lock_guard lock(rt.engine_mu);
    // Makes sure the pointer really went over to "c". Without this, a crossing that never happened
    // would look like a missing message.
    ASSERT_TRUE(rt.engine.mode.is_remote());
    ASSERT_EQ(rt.engine.mode.target, "c");
  }
  std::vector<std::optional<std::string>> told;
  while (auto m = c.try_recv())
    if (auto* s = m.item->get<M::SecureInput>()) told.push_back(s->app);
  // The application is the one "b" already heard of, yet "c" must be told. What was last told is
  // therefore kept together with the computer it went to, not as the application alone.
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"regedit"}));
}

// Two injected events from the driver leave one entry, so a name is added once however much is
// typed. The entry is the driver's display name, "Driver", not its id "d". The locks are let go
// before the step, because the step takes them itself and a standard mutex cannot be locked twice
// by one thread.
TEST(Injecting, AKeyFromTheDriverNamesItAtTheLockScreenWithoutDeadlocking) {
  auto platform = std::make_shared<FrontPlatform>();
  Rig r(platform);
  auto& rt = *r.rt;
  on_network_event(rt, testing::connected(testing::peer("d", "Driver"), 1));
  {
    std::lock_guard lock(rt.engine_mu);
    rt.engine.controlled_by = "d";
  }
  {
    std::lock_guard lock(rt.features.typists_mu);
    rt.features.typists_on = true;
  }
  InjectEvent key;
  key.event = InjectEvent::ShowApps{};
  engine::Events ev;
  ev.push_back(engine::EngineEvent{engine::EngineEvent::Inject{key}});
  ev.push_back(engine::EngineEvent{engine::EngineEvent::Inject{key}});
  // Takes the next number from the layout counter, which makes this the newest step. With the
  // counter at 7 the step is 8; a lower number would count as late.
  driving::driving_step(rt, rt.layout_counter.fetch_add(1) + 1, std::move(ev));
  std::lock_guard lock(rt.features.typists_mu);
  EXPECT_EQ(rt.features.typists, (std::vector<std::string>{"Driver"}));
}

TEST(Arranging, ThisComputerFirstThenByNameInOneRow) {
  FeatureRig r;
  auto& rt = *r.rt;
  // Every computer starts at -100, 50, so a right offset has to cancel its own corner as well as
  // place it in the row.
  auto with_width = [](std::string id, std::string name, std::int32_t w) {
    DeviceInfo d = testing::peer(std::move(id), std::move(name));
    d.monitors[0].rect = RawRect{-100, 50, w, 1000};
    return d;
  };
  std::map<std::string, RawOffset> got;
  {
    std::lock_guard lock(rt.engine_mu);
    // Beside its own monitor this computer shows another computer's screen on a display
    // of its own making; that display takes no room in the row.
    Monitor shown = with_width("", "", 1280).monitors[0];
    // The display starts at 1820, which is -100 plus 1920, right where the real monitor ends. Were
    // it counted, this computer would be 3200 wide instead of 1920 and all the others would shift
    // by 1280.
    shown.rect.x = 1820;
    shown.shows = Shown{"x1", 0};
    rt.engine.local.monitors = {with_width("", "", 1920).monitors[0], shown};
    rt.engine.known["x1"] = with_width("x1", "beta", 1280);
    rt.engine.known["x2"] = with_width("x2", "Alpha", 2560);
    rt.engine.known["x3"] = testing::peer("x3", "no screens");
    rt.engine.known["x3"].monitors.clear();
    // Its name would sort before both of the others, so if it were wrongly given a place, their
    // offsets would change too.
    rt.engine.known["x4"] = with_width("x4", "aaa only a shown screen", 800);
    rt.engine.known["x4"].monitors[0].shows = Shown{"x2", 0};
    got = row_arrangement(rt.engine);
  }
  const std::string self = rt.engine.local.id;
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(got.count("x4"), 0u);
  EXPECT_EQ(got.at(self), (RawOffset{100, -50}));
  EXPECT_EQ(got.at("x2"), (RawOffset{1920 + 100, -50}));
  // The corner at -100, 50 needs an offset of 100, -50 to land on 0, 0. "Alpha" comes before
  // "beta" once the case is ignored, so x2 starts at 1920 and x1 at 1920 plus 2560, which is 4480,
  // each with the same 100 added.
  EXPECT_EQ(got.at("x1"), (RawOffset{4480 + 100, -50}));
}

TEST(Recording, StartThenCancelLeavesNothing) {
  FeatureRig r;
  auto& rt = *r.rt;
  const auto n = rt.layout_counter.load();
  start_recording(rt);
  EXPECT_TRUE(is_recording(rt));
  cancel_recording(rt);
  EXPECT_FALSE(is_recording(rt));
  std::lock_guard lock(rt.engine_mu);
  EXPECT_FALSE(rt.engine.recording);
  EXPECT_FALSE(rt.engine.recorded.has_value());
  // Starting and cancelling a recording does not use up a step number, so a driving step already
  // on its way does not become late because of it.
  EXPECT_EQ(rt.layout_counter.load(), n);
}

// The chord the person presses while recording reaches one taker, once, and ends the recording.
TEST(Recording, ALocalKeyGivesTheChordOnceAndEndsTheRecording) {
  FeatureRig r;
  auto& rt = *r.rt;
  apply_request(rt, ipc::req::StartRecording{});
  ASSERT_TRUE(is_recording(rt));
  // Asking too early gives nothing and must not end the recording, since a window may ask many
  // times before the person presses a key.
  EXPECT_FALSE(take_recorded_chord(rt).has_value()) << "a chord before any key";
  EXPECT_TRUE(is_recording(rt));
  for (Key k : {Key::ControlLeft, Key::AltLeft, Key::KeyH})
    on_local_input(rt, CapturedInput{CapturedInput::Key{k, true, ""}});
  // A window that took an earlier chord says so late: the new chord still waits for its taker.
  apply_request(rt, ipc::req::ClearRecorded{});
  // Control and Alt alone do not complete a chord; it is the H that does, with both modifiers
  // noted as held. Taking it is the hand-over, so a second taker gets nothing.
  EXPECT_EQ(take_recorded_chord(rt), (Chord{false, true, true, false, Key::KeyH}));
  EXPECT_FALSE(is_recording(rt));
  EXPECT_FALSE(take_recorded_chord(rt).has_value()) << "the chord was handed out twice";
  // The next key is the person's again: nothing more is recorded.
  on_local_input(rt, CapturedInput{CapturedInput::Key{Key::KeyJ, true, "j"}});
  EXPECT_FALSE(take_recorded_chord(rt).has_value());
}

// Two records move separately: the phones plugged in now and the remembered ones in the settings.
// A plug event adds "p1" to the settings and clears an earlier failure. Unplugging an unknown
// phone, or an empty list of phones, leaves the remembered one alone. Only forgetting empties the
// settings.
TEST(Cables, EventsKeepThePhonesAndTheSettingsInStep) {
  FeatureRig r;
  auto& rt = *r.rt;
  on_cable_event(rt, cables::Failed{{"Phone", "the cable broke"}});
  on_cable_event(rt, cables::Plugged{"p1"});
  EXPECT_FALSE(snapshot_view(rt).cable_failed.has_value());
  EXPECT_EQ(running(rt).cable_phones, (TextSet{"p1"}));
  on_cable_event(rt, cables::Unplugged{"unknown"});
  EXPECT_EQ(running(rt).cable_phones, (TextSet{"p1"}));
  on_cable_event(rt, cables::Phones{{{"s", "Phone"}}});
  EXPECT_EQ(snapshot_view(rt).plugged_phones.size(), 1u);
  on_cable_event(rt, cables::Phones{});
  EXPECT_TRUE(snapshot_view(rt).plugged_phones.empty());
  EXPECT_EQ(running(rt).cable_phones, (TextSet{"p1"}));
  forget_cable_phones(rt);
  EXPECT_TRUE(running(rt).cable_phones.empty());
  std::lock_guard lock(rt.features.plugged_mu);
  EXPECT_TRUE(rt.features.plugged.empty());
}

// The interval is measured between starts. With ticks 30 seconds apart and an interval of 120, the
// fourth tick is the first to start one. A start 118.5 seconds after the last is allowed and one
// after 117.5 is not, so a slightly early tick does not have to wait a whole further round.
TEST(Checkins, TheThrottleCountsFromTheLastStart) {
  FeatureRig r;
  auto& rt = *r.rt;
  EXPECT_FALSE(account_sync::maybe_check_in(rt, 120s));  // signed out
  {
    std::lock_guard lock(rt.features.account->status_mu);
    rt.features.account->status.state = account::SignInState::SignedIn;
  }
  EXPECT_TRUE(account_sync::maybe_check_in(rt, 120s));
  int started_on = 0;
  for (int tick = 1; tick <= 4 && !started_on; ++tick) {
    r.clock.advance(30s);
    if (account_sync::maybe_check_in(rt, 120s)) started_on = tick;
  }
  EXPECT_EQ(started_on, 4);
  r.clock.advance(120s - 1500ms);
  EXPECT_TRUE(account_sync::maybe_check_in(rt, 120s));
  r.clock.advance(120s - 2500ms);
  EXPECT_FALSE(account_sync::maybe_check_in(rt, 120s));

  // One at a time: a running check-in keeps the next from starting.
  std::function<void()> finish;
  // Keeps the callback instead of calling it, so the check-in counts as running until the test
  // ends it.
  rt.features.checkin = [&](CheckinInputs, std::function<void()> done) { finish = std::move(done); };
  r.clock.advance(10s);
  EXPECT_TRUE(account_sync::maybe_check_in(rt, 120s));
  r.clock.advance(200s);
  EXPECT_FALSE(account_sync::maybe_check_in(rt, 120s));
  finish();
  // Allowed right after the end, because 200 seconds have passed since the last start. Measuring
  // from the end would refuse this one.
  EXPECT_TRUE(account_sync::maybe_check_in(rt, 120s));
  finish();
}

TEST(Checkins, OnlyAComputerWithALastingKeyChecksIn) {
  struct Trigger {
    const char* what;
    std::function<void(Runtime&)> run;
  };
  const Trigger triggers[] = {
      {"a computer turned away here",
       [](Runtime& rt) { on_network_event(rt, net::event::Refused{"x", "Stranger", "not paired", true}); }},
      {"the timer", [](Runtime& rt) { (void)account_sync::maybe_check_in(rt, 120s); }},
  };
  for (const bool lasting : {false, true}) {
    // A new rig for every pair, so the throttle of one trigger cannot hide the start of the next.
    // The signed-in state is the same throughout; only the lasting key decides.
    for (const auto& t : triggers) {
      FeatureRig r;
      auto& rt = *r.rt;
      rt.key_is_persistent = lasting;
      {
        std::lock_guard lock(rt.features.account->status_mu);
        rt.features.account->status.state = account::SignInState::SignedIn;
      }
      int started = 0;
      rt.features.checkin = [&](CheckinInputs, std::function<void()> done) {
        ++started;
        done();
      };
      t.run(rt);
      EXPECT_EQ(started, lasting ? 1 : 0) << t.what << (lasting ? ", lasting key" : ", key for this run only");
    }
  }
}

// The two flags say how the trust came about. With both off, a person let the computer in here,
// and that kind of trust outlasts what the account says.
Paired held(const std::string& name, bool via_account, bool introduced = false) {
  Paired p{name};
  p.via_account = via_account;
  p.introduced = introduced;
  return p;
}

// "Left" was held through the account and is not listed any more, so it goes, while "Listed" comes
// in. Being revoked removes the introduced computer but not the one a person let in. The entry
// that is not a key must do no harm to the rest of the list.
TEST(Checkins, TheAccountsListReplacesTheComputersHeldThroughItUntilSignedOut) {
  FeatureRig r;
  auto& rt = *r.rt;
  const auto left = net::testing::key_id(1), listed = net::testing::key_id(2), person = net::testing::key_id(3),
             introduced = net::testing::key_id(4), revoked_person = net::testing::key_id(5);
  rt.shared_paired->write([&](net::PairedMap& m) {
    m[left] = held("Left", true);
    m[person] = held("Person", false);
    m[introduced] = held("Met", false, true);
    m[revoked_person] = held("Kept", false);
  });
  {
    std::lock_guard lock(rt.features.account->status_mu);
    rt.features.account->status.state = account::SignInState::SignedIn;
  }
  SyncResult result;
  result.devices.push_back({listed, held("Listed", true), 1'000});
  result.revoked = {introduced, revoked_person, "not a key"};
  rt.features.checkin = [&](CheckinInputs, std::function<void()> done) {
    account_sync::apply_sync_result(rt, result);
    done();
  };
  ASSERT_TRUE(account_sync::maybe_check_in(rt, 120s));
  EXPECT_FALSE(is_trusted_peer(rt, left));
  EXPECT_TRUE(is_trusted_peer(rt, listed));
  EXPECT_TRUE(is_trusted_peer(rt, person));
  EXPECT_FALSE(is_trusted_peer(rt, introduced));  // taken off for good
  EXPECT_TRUE(is_trusted_peer(rt, revoked_person));  // a person let it in here
  EXPECT_TRUE(net::is_on_account(*rt.net, listed));
  // The mark for a running check-in has to be gone once the callback was called, or no later
  // check-in could start.
  EXPECT_FALSE(rt.features.account->checking_in);

  // A check-in that ends signed out (the account turned this computer away) lets go of what
  // the account held; so does signing out.
  rt.features.checkin = [&](CheckinInputs, std::function<void()> done) {
    {
      std::lock_guard lock(rt.features.account->status_mu);
      // The state changes before the callback, because the end of the check-in is where the
      // runtime finds itself signed out and lets the account's computers go.
      rt.features.account->status.state = account::SignInState::SignedOut;
    }
    done();
  };
  r.clock.advance(200s);
  ASSERT_TRUE(account_sync::maybe_check_in(rt, 120s));
  EXPECT_FALSE(is_trusted_peer(rt, listed));
  EXPECT_TRUE(is_trusted_peer(rt, person));
  EXPECT_TRUE(is_trusted_peer(rt, revoked_person));

  // The step before removed this computer, so it is put back to show that signing out clears it
  // without any check-in.
  rt.shared_paired->write([&](net::PairedMap& m) { m[listed] = held("Listed", true); });
  {
    std::lock_guard lock(rt.features.account->status_mu);
    rt.features.account->status.state = account::SignInState::SignedIn;
  }
  account_sync::sign_out_task(rt);
  EXPECT_FALSE(account_sync::signed_in(rt));
  EXPECT_FALSE(is_trusted_peer(rt, listed));
  EXPECT_TRUE(is_trusted_peer(rt, person));
}

const std::string kPeer(64, 'a');

// With no account to ask, the computer is forgotten within the call, both in the trust table and
// in the settings. Forgetting everywhere also tells the other connected computers which id to
// drop.
TEST(Forgetting, EverywhereWhileSignedOutForgetsAtOnceAndTellsEveryone) {
  FeatureRig r;
  auto& rt = *r.rt;
  testing::trust(rt, kPeer, "Pea");
  auto other = session_for(rt, "o");
  unpair(rt, kPeer, true);
  EXPECT_FALSE(is_trusted_peer(rt, kPeer));
  EXPECT_EQ(running(rt).paired.count(kPeer), 0u);
  bool told = false;
  while (auto m = other.try_recv())
    if (auto* u = m.item->get<M::Unpaired>()) told = u->value == kPeer;
  EXPECT_TRUE(told);
}

TEST(Forgetting, EverywhereWhileSignedInWaitsForTheAccount) {
  FeatureRig r;
  auto& rt = *r.rt;
  rt.shared_paired->write([&](net::PairedMap& m) {
    Paired p{"Pea"};
    p.via_account = true;
    m[kPeer] = p;
  });
  {
    std::lock_guard lock(rt.features.account->status_mu);
    rt.features.account->status.state = account::SignInState::SignedIn;
  }
  unpair(rt, kPeer, true);
  // Trust stays until the account has answered; the view only lists the computer as being removed.
  // Dropping it now would leave it forgotten here but still on the account if the removal failed.
  EXPECT_TRUE(is_trusted_peer(rt, kPeer));
  EXPECT_EQ(snapshot_view(rt).removing.count(kPeer), 1u);
  auto cmds = posted(rt);
  // The command stays parked because no loop takes it, so the test carries out the removal itself
  // further down and can choose the account's answer.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "TakeOffAccount"), cmds.end());

  // The account refuses: out of `removing`, still trusted, the reason shown, and a view that
  // a window rebuilds.
  const auto before = rt.change_counter.load();
  rt.features.remover = [](const std::string&, std::function<void(std::optional<std::string>)> done) {
    done(std::string("the account service is not answering"));
  };
  account_sync::take_off_account(rt, kPeer);
  EXPECT_EQ(snapshot_view(rt).removing.count(kPeer), 0u);
  EXPECT_TRUE(is_trusted_peer(rt, kPeer));
  EXPECT_TRUE(snapshot_view(rt).action_error.has_value());
  // The counter is what makes a window rebuild its view. Without the rise, the window would keep
  // showing the computer as being removed after the refusal.
  EXPECT_GT(rt.change_counter.load(), before);

  // The account answers: out of `removing`, and forgotten here.
  rt.features.remover = [](const std::string&, std::function<void(std::optional<std::string>)> done) { done({}); };
  account_sync::take_off_account(rt, kPeer);
  EXPECT_EQ(snapshot_view(rt).removing.count(kPeer), 0u);
  EXPECT_FALSE(is_trusted_peer(rt, kPeer));

  // Here never waits for the account.
  testing::trust(rt, kPeer, "Pea");
  unpair(rt, kPeer, false);
  EXPECT_FALSE(is_trusted_peer(rt, kPeer));
}

// A forgetting here is simply erased when taken back. One made for the whole group keeps its entry
// and gains a mark in the notes, so the undo counts for this computer without withdrawing the
// entry itself.
TEST(Forgetting, ATakenBackForgettingNoLongerTurnsTheComputerAway) {
  FeatureRig r;
  auto& rt = *r.rt;
  const auto id = net::testing::key_id(7);
  testing::trust(rt, id, "Pea");
  unpair(rt, id, false);
  EXPECT_FALSE(is_trusted_peer(rt, id));
  EXPECT_EQ(net::copy_forgotten_here(*rt.net).count(id), 1u);
  undo_forgetting(rt, id);
  EXPECT_TRUE(net::copy_forgotten_here(*rt.net).empty());

  // Everywhere: the group's entry stays, marked as taken back here.
  testing::trust(rt, id, "Pea");
  unpair(rt, id, true);
  ASSERT_EQ(net::copy_forgotten(*rt.net).count(id), 1u);
  undo_forgetting(rt, id);
  EXPECT_TRUE(net::copy_forgotten_notes(*rt.net).at(id).undone);
  EXPECT_EQ(net::copy_forgotten(*rt.net).count(id), 1u);
}

}  // namespace
}  // namespace sk::runtime

namespace sk::runtime {
namespace {

TEST(Workers, AFailedDriverInstallLetsALaterRequestTryAgain) {
  auto platform = std::make_shared<FrontPlatform>();
  Rig r(platform);
  auto& rt = *r.rt;
  log::Capture logs("warn");
  apply_request(rt, ipc::req::InstallDisplayDriver{});
  ASSERT_TRUE(eventually([&] { return rt.features.look_again.load(); }));
  // Checked without waiting, right after the request to look again shows up. The worker therefore
  // has to clear its running flag before it sets that one, or this check could catch it in
  // between.
  EXPECT_FALSE(rt.features.driver_install_running.load());
  EXPECT_TRUE(logs.contains("could not start installing the display driver: "));
  apply_request(rt, ipc::req::SetLockScreen{true});
  EXPECT_TRUE(eventually([&] { return logs.contains("could not switch the lock screen on: "); }));
  EXPECT_TRUE(eventually([&] { return !rt.features.lock_screen_running.load(); }));
}

// Its elevated runs wait until the test lets them end; what they were asked is kept.
class HeldElevationPlatform final : public testing::StubPlatform {
 public:
  Result<std::optional<int>> run_elevated_and_wait(std::vector<std::string> args,
                                                   std::chrono::milliseconds) override {
    std::unique_lock lock(mu_);
    // The arguments are noted before the wait, so the test can see that the elevated run was
    // reached while it is still held. The wait gives up the mutex, which lets the test read them.
    asked_.push_back(std::move(args));
    let_go_cv_.wait(lock, [&] { return let_go_; });
    return std::optional<int>(0);
  }
  std::vector<std::vector<std::string>> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  void let_go() {
    std::lock_guard lock(mu_);
    // The flag stays set, so a run that arrives after the release does not wait at all, and
    // releasing twice does no harm.
    let_go_ = true;
    let_go_cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable let_go_cv_;
  bool let_go_ = false;                          // guarded by mu_
  std::vector<std::vector<std::string>> asked_;  // guarded by mu_
};

TEST(Workers, TheDisplayDriverIsNotInstalledWhileAScreenMadeHereIsInUse) {
  auto platform = std::make_shared<HeldElevationPlatform>();
  struct LetGo {
    HeldElevationPlatform& p;
    ~LetGo() { p.let_go(); }
  } let_go{*platform};  // also when an assertion ends the test early
  Rig r(platform);
  auto& rt = *r.rt;
  // The install thread holds a share of the runtime while it lives. The count coming back to this
  // number is how the test knows that the thread has ended.
  const long refs = r.rt.use_count();
  log::Capture logs("info");
  const std::string refusal = "not installing the display driver while a phone is using a screen of this computer";
  {
    std::lock_guard lock(rt.screens.extended_mu);
    rt.screens.extended_screens["phone"] = ExtendedScreen{};
  }
  apply_request(rt, ipc::req::InstallDisplayDriver{});
  EXPECT_TRUE(logs.contains(refusal));
  // An install thread would hold the flag while its elevated run waits.
  EXPECT_FALSE(rt.features.driver_install_running.load());

  {
    std::lock_guard lock(rt.screens.extended_mu);
    rt.screens.extended_screens.clear();
  }
  apply_request(rt, ipc::req::InstallDisplayDriver{});
  // Also read without waiting, so the flag has to be set by the request itself and not by the new
  // thread. Otherwise a second request could slip in before the thread starts.
  EXPECT_TRUE(rt.features.driver_install_running.load());
  ASSERT_TRUE(eventually([&] { return !platform->asked().empty(); }));
  platform->let_go();
  ASSERT_TRUE(eventually([&] { return r.rt.use_count() == refs; })) << "the install thread ends";
  EXPECT_FALSE(rt.features.driver_install_running.load());
  EXPECT_EQ(platform->asked(), (std::vector<std::vector<std::string>>{{"--install-display-driver"}}));
  EXPECT_EQ(logs.count(refusal), 1u);
  EXPECT_TRUE(logs.contains("the display driver was put in place"));
}

// What came of an installation the person asked for reaches the window, which shows it under the
// button; one that succeeds, or is still running when the wait ends, leaves nothing to show.
TEST(Workers, AFailedDriverInstallIsToldToTheWindow) {
  struct Answering final : testing::StubPlatform {
    // Three outcomes fit in one value: an error when the run was declined or did not start, an
    // empty optional when it was still running as the wait ended, and otherwise its exit code.
    Result<std::optional<int>> answer = std::optional<int>(0);
    Result<std::optional<int>> run_elevated_and_wait(std::vector<std::string>, std::chrono::milliseconds) override {
      return answer;
    }
  };
  struct Case {
    const char* what;
    Result<std::optional<int>> answer;
    std::optional<std::string> shown;
  } cases[] = {
      {"declined", declined_error(),
       "The display driver was not installed: you said no when Windows asked."},
      {"not started", Error("no such file"), "The display driver could not be installed: no such file"},
      {"ended with a code", std::optional<int>(5),
       "The display driver could not be installed: its installation ended with code 5."},
      {"still running", std::optional<int>(), std::nullopt},
      {"put in place", std::optional<int>(0), std::nullopt},
  };
  for (const Case& c : cases) {
    auto platform = std::make_shared<Answering>();
    platform->answer = c.answer;
    Rig r(platform);
    auto& rt = *r.rt;
    {
      std::lock_guard lock(rt.view_mu);
      // An old message is put in place first, so the two cases that show nothing prove that a new
      // try clears it.
      rt.status.driver_install_error = "from an earlier try";
    }
    apply_request(rt, ipc::req::InstallDisplayDriver{});
    // The message is read as soon as the flag drops, so the worker has to write it before it
    // clears the flag.
    ASSERT_TRUE(eventually([&] { return !rt.features.driver_install_running.load(); })) << c.what;
    std::lock_guard lock(rt.view_mu);
    EXPECT_EQ(rt.status.driver_install_error, c.shown) << c.what;
  }
}

}  // namespace
}  // namespace sk::runtime

namespace sk::runtime {
namespace {

// When the layout sends the pointer to "b", the computer driven through its picture gets a Leave,
// so it does not go on believing it is driven. When the layout itself sends the Leave to "w", the
// drive ends without adding another, so "w" still sees just one.
TEST(PictureDrive, ARealCrossingEndsIt) {
  FeatureRig r;
  auto& rt = *r.rt;
  auto w = session_for(rt, "w");
  auto b = session_for(rt, "b");
  auto kinds = [](kit::Receiver<M>& rx) {
    std::vector<std::string> out;
    while (auto m = rx.try_recv()) out.emplace_back(m.item->name());
    return out;
  };
  auto cross = [&](const std::string& to, M m) {
    engine::Events ev;
    ev.push_back(engine::EngineEvent{engine::EngineEvent::ToComputer{to, std::move(m)}});
    driving::driving_step(rt, rt.layout_counter.fetch_add(1) + 1, std::move(ev));
  };
  rt.features.picture_drive.peer = "w";
  cross("b", M(M::Enter{}));
  EXPECT_FALSE(rt.features.picture_drive.peer.has_value());
  EXPECT_EQ(kinds(w), (std::vector<std::string>{"Leave"}));
  EXPECT_EQ(kinds(b), (std::vector<std::string>{"Enter"}));
  rt.features.picture_drive.peer = "w";
  cross("w", M(M::Leave{}));
  EXPECT_FALSE(rt.features.picture_drive.peer.has_value());
  EXPECT_EQ(kinds(w), (std::vector<std::string>{"Leave"}));  // no second one
}

// The first stop ends the drive, clears the engine's note of the driven computer and sends one
// Leave; a repeat finds nothing to end and stays silent.
TEST(PictureDrive, StopDrivingLetsGoOnceAndLeavesTheLayoutsTargetAlone) {
  FeatureRig r;
  auto& rt = *r.rt;
  auto w = session_for(rt, "w");
  auto names = [](kit::Receiver<M>& rx) {
    std::vector<std::string> out;
    while (auto m = rx.try_recv()) out.emplace_back(m.item->name());
    return out;
  };
  apply_request(rt, ipc::req::StopDriving{});
  EXPECT_TRUE(names(w).empty()) << "nothing driven";
  rt.features.picture_drive.peer = "w";
  {
    std::lock_guard lock(rt.engine_mu);
    rt.engine.picture_peer = "w";
  }
  apply_request(rt, ipc::req::StopDriving{});
  apply_request(rt, ipc::req::StopDriving{});
  EXPECT_FALSE(rt.features.picture_drive.peer.has_value());
  EXPECT_FALSE(rt.engine.picture_peer.has_value());
  EXPECT_EQ(names(w), (std::vector<std::string>{"Leave"}));
  // The layout put the pointer on w meanwhile: it stays there.
  rt.features.picture_drive.peer = "w";
  {
    std::lock_guard lock(rt.engine_mu);
    // The pointer is now on "w" through the layout, not through the picture. A Leave would end
    // that real crossing, so stopping the drive has to drop its own record and send nothing.
    rt.engine.mode = engine::Mode{engine::Mode::Kind::Remote, "w", {}};
  }
  apply_request(rt, ipc::req::StopDriving{});
  EXPECT_FALSE(rt.features.picture_drive.peer.has_value());
  EXPECT_TRUE(names(w).empty());
}

TEST(DrivingStep, ATextPassedOnToAComputerShowsInTheClipHistoryAsSentOrNot) {
  FeatureRig r;
  auto& rt = *r.rt;
  auto near_one = session_for(rt, "near");
  engine::Events ev;
  ev.push_back(engine::EngineEvent{engine::EngineEvent::ToComputer{"near", M(M::Clipboard{"one"})}});
  // No session exists for "gone", so its text cannot be delivered. The history still gets an
  // entry, marked as failed, instead of losing the text without a trace.
  ev.push_back(engine::EngineEvent{engine::EngineEvent::ToComputer{"gone", M(M::Clipboard{"two"})}});
  driving::driving_step(rt, rt.layout_counter.fetch_add(1) + 1, std::move(ev));
  std::map<std::string, ui::ClipState> states;
  for (const auto& e : snapshot_view(rt).clip_history) states[e.peer] = e.state;
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ui::clip_state::done>(states["near"]));
  EXPECT_TRUE(std::holds_alternative<ui::clip_state::failed>(states["gone"]));
  auto m = near_one.try_recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m.item->name(), "Clipboard");
}

TEST(DrivingStep, TheEscapeChordTakesTheCurtainDownBeforeTheCommandRuns) {
  FeatureRig r;
  auto& rt = *r.rt;
  std::vector<std::optional<std::string>> leases;
  rt.features.overlay_curtain = [&](std::optional<std::string> names) { leases.push_back(std::move(names)); };
  engine::Events ev;
  ev.push_back(engine::EngineEvent{engine::EngineEvent::EndBlackout{}});
  driving::driving_step(rt, rt.layout_counter.fetch_add(1) + 1, std::move(ev));
  // A call without names takes the curtain down. It is recorded while the command is still parked,
  // which shows that the step does it itself and does not leave it to the loop.
  EXPECT_EQ(leases, (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_EQ(posted(rt), (std::vector<std::string>{"EscapeChord"}));
}

TEST(KeyboardHolder, ALatePointerAwayStillLooksAtWhoHoldsTheKeyboard) {
  DrivingB d;
  auto& rt = *d.r.rt;
  (void)d.secure();
  d.platform->set_front("regedit");
  engine::Events ev;
  ev.push_back(engine::EngineEvent{engine::EngineEvent::PointerAway{false}});
  driving::driving_step(rt, 0, std::move(ev));  // older than every step so far
  // The step number 0 makes the event late for the layout, but the look at the keyboard holder
  // does not depend on that order. Skipping it would leave "b" untold until something else
  // triggers a look.
  EXPECT_EQ(d.secure(), (std::vector<std::optional<std::string>>{"regedit"}));
  EXPECT_EQ(snapshot_view(rt).secure_input_here, "regedit");
}

}  // namespace
}  // namespace sk::runtime
