// Asking the watched computer again when the picture choice changes.

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using M = protocol::Message;
using testing::Rig;

// Drives a runtime by hand with settings changes, device lists, window requests and housekeeping
// ticks, then reads the queue of messages to a connected computer to see when its screen is asked
// for. One test follows a running stream that is asked for again after the motion choice changes.
// The others follow a pending switch, which ends when the made screen leaves the list, when the
// wait runs out or when watching stops. The watch, the pending switch and the shown status have a
// mutex each, so direct access here takes the matching one.
class CodecPlatform final : public testing::StubPlatform {
 public:
  std::vector<std::string> watchable_codecs() override { return {"hevc", "h264"}; }
};

// Reading empties the queue, so a call returns the asks made since the last drain and drops other
// kinds of message. That is what lets a later empty result mean "not asked again".
std::vector<M::MirrorRequest> mirror_asks(kit::Receiver<M>& rx) {
  std::vector<M::MirrorRequest> out;
  for (auto& m : testing::drain(rx))
    if (auto* x = m.get<M::MirrorRequest>()) out.push_back(*x);
  return out;
}

Monitor screen(std::string name, RawRect rect) {
  Monitor m;
  m.name = std::move(name);
  m.rect = rect;
  return m;
}

// "b" (Bee) is connected and shares its screens; this computer can show them and has
// one display of 2560x1440.
struct Watcher {
  // The session's queue exists before the connected event, and the closing drain throws away
  // whatever connecting sent, so tests count asks from an empty queue.
  explicit Watcher(std::vector<Monitor> screens) : r(std::make_shared<CodecPlatform>()), rt(*r.rt) {
    to_b = testing::session_for(rt, "b");
    testing::trust(rt, "b", "Bee");
    b = testing::peer("b", "Bee");
    b.mirroring = true;
    b.monitors = std::move(screens);
    on_network_event(rt, testing::connected(b, 1));
    {
      std::lock_guard lock(rt.view_mu);
      rt.status.screen_decode = ui::capture::Ready{};
    }
    rt.local_device->write([](DeviceInfo& d) { d.monitors = {screen("", {0, 0, 2560, 1440})}; });
    (void)testing::drain(to_b);
  }
  // Declared before rt, which is bound to the runtime inside it; members are initialised in
  // declaration order.
  Rig r;
  Runtime& rt;
  DeviceInfo b;
  kit::Receiver<M> to_b;
};

TEST(WatchAgain, ANewPictureChoiceRestartsTheWatchedStreamOnce) {
  Watcher x({screen("m", {0, 0, 1920, 1080}), screen("m", {0, 0, 1920, 1080})});
  auto& rt = x.rt;
  auto& to_b = x.to_b;
  log::Capture logs("info");
  // The ask is made by the tick, so the change is followed by one.
  auto change_motion = [&](ScreenMotion m) {
    save_and_apply_settings(rt, [&](Config& c) { c.screen_motion = m; });
    on_housekeeping_tick(rt);
  };

  change_motion(ScreenMotion::Sharp);
  EXPECT_TRUE(mirror_asks(to_b).empty()) << "nothing is watched";

  WatchSession w;
  w.shown.peer = "b";
  w.shown.monitor = 1;
  w.shown.extended = true;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    rt.screens.watching = w;
  }
  on_housekeeping_tick(rt);
  EXPECT_TRUE(mirror_asks(to_b).empty()) << "the stream has not started yet";

  {
    std::lock_guard lock(rt.screens.watching_mu);
    // A plan marks the stream as started. The choice of Sharp, made before this session existed,
    // is acted on from the first tick that finds one.
    rt.screens.watching->shown.plan = video::MirrorPlan{};
  }
  on_housekeeping_tick(rt);
  // Monitor 1 is the watched one, 2560 x 1440 is the local display set up by Watcher, and the
  // codecs keep the platform's order.
  M::MirrorRequest want{1, 2560, 1440, 30, {"hevc", "h264"}, 200};
  EXPECT_EQ(mirror_asks(to_b), std::vector<M::MirrorRequest>{want});
  EXPECT_TRUE(logs.contains("Bee is asked for its screen again, Sharp"));
  {
    std::lock_guard lock(rt.screens.watching_mu);
    ASSERT_TRUE(rt.screens.watching);
    EXPECT_FALSE(rt.screens.watching->shown.plan) << "restarted in place";
    EXPECT_TRUE(rt.screens.watching->shown.extended) << "an extended screen stays one";
    // With the plan back, the silence after the next tick cannot be put down to a stream that has
    // not started.
    rt.screens.watching->shown.plan = video::MirrorPlan{};
  }
  on_housekeeping_tick(rt);
  EXPECT_TRUE(mirror_asks(to_b).empty()) << "once per change";
}

// The record a switch from an extended screen to an own one leaves behind; `screen`
// is the own screen's index once the made one is gone.
void begin_switch(Runtime& rt, const std::string& peer, std::optional<Monitor> made, std::uint32_t screen) {
  {
    // The start time comes from the rig's clock, so a test ends the wait by advancing that clock
    // instead of sleeping.
    std::lock_guard lock(rt.screens.switch_mu);
    rt.screens.pending_switch = ScreenState::PendingSwitch{peer, std::move(made), rt.clock->now(), screen};
  }
  std::lock_guard lock(rt.view_mu);
  rt.status.mirror_asked = peer;
}

bool switch_waits(Runtime& rt) {
  std::lock_guard lock(rt.screens.switch_mu);
  return rt.screens.pending_switch.has_value();
}

TEST(SwitchToOwnScreen, WaitsWhileTheMadeScreenIsListedAndAsksOnceItIsGone) {
  // From the screen b made (its screen 2) to b's screen 3, which is screen 2 once the
  // made one is gone.
  const Monitor made = screen("made", {1920, 0, 1280, 720});
  Watcher x({screen("m", {0, 0, 1920, 1080}), made, screen("side", {3200, 0, 1920, 1080})});
  log::Capture logs("info");
  // Indexes count from zero: "side" is 2 while the made screen is listed and 1 once it is gone.
  begin_switch(x.rt, "b", made, 1);

  on_housekeeping_tick(x.rt);
  // The same name at another place is another screen; a list still holding the made
  // screen keeps the switch waiting.
  x.b.monitors = {screen("m", {0, 0, 1920, 1080}), made, screen("made", {0, 1080, 1280, 720})};
  on_network_event(x.rt, net::event::Message{"b", M{M::DeviceInfo{x.b}}});
  EXPECT_TRUE(mirror_asks(x.to_b).empty());
  EXPECT_TRUE(switch_waits(x.rt));
  EXPECT_EQ(snapshot_view(x.rt).mirror_asked, "b");

  x.b.monitors = {screen("m", {0, 0, 1920, 1080}), screen("side", {1920, 0, 1920, 1080})};
  // No tick runs before the checks below, so the arriving list itself sets off the ask.
  on_network_event(x.rt, net::event::Message{"b", M{M::DeviceInfo{x.b}}});
  const auto asked = mirror_asks(x.to_b);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].monitor, 1u);
  // The log counts screens from one, so monitor 1 reads as screen 2.
  EXPECT_TRUE(logs.contains("Bee is asked for screen 2"));
  EXPECT_FALSE(switch_waits(x.rt));
  const auto s = snapshot_view(x.rt);
  EXPECT_EQ(s.mirror_asked, std::nullopt);
  EXPECT_EQ(s.watch_error, std::nullopt);
  {
    std::lock_guard lock(x.rt.screens.watching_mu);
    ASSERT_TRUE(x.rt.screens.watching);
    EXPECT_EQ(x.rt.screens.watching->shown.peer, "b");
    EXPECT_EQ(x.rt.screens.watching->shown.monitor, 1u);
    EXPECT_FALSE(x.rt.screens.watching->shown.extended);
  }
  on_housekeeping_tick(x.rt);
  EXPECT_TRUE(mirror_asks(x.to_b).empty()) << "asked once";
}

TEST(SwitchToOwnScreen, GivesUpWaitingAfterFiveSeconds) {
  using namespace std::chrono_literals;
  const Monitor made = screen("made", {1920, 0, 1280, 720});
  struct Case {
    const char* what;
    std::string peer;
    std::optional<Monitor> made;
    std::chrono::milliseconds waits;  // how long it waits before asking
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"the made screen stays listed", "b", made, 5000ms, std::nullopt},
      {"the computer is unknown", "zed", made, 5000ms, "That computer is not connected."},
      {"no made screen is known", "b", std::nullopt, 0ms, std::nullopt},
  };
  for (const auto& c : cases) {
    Watcher x({screen("m", {0, 0, 1920, 1080}), made});
    log::Capture logs("info");
    begin_switch(x.rt, c.peer, c.made, 0);
    if (c.waits > 0ms) {
      // For a 5000 ms case the tick at 4999 ms still waits and the one at 5000 ms gives up; a 0 ms
      // case skips this block and asks on its first tick.
      x.r.clock.advance(c.waits - 1ms);
      on_housekeeping_tick(x.rt);
      EXPECT_TRUE(switch_waits(x.rt)) << c.what;
      x.r.clock.advance(1ms);
    }
    on_housekeeping_tick(x.rt);
    EXPECT_FALSE(switch_waits(x.rt)) << c.what;
    const auto s = snapshot_view(x.rt);
    EXPECT_EQ(s.mirror_asked, std::nullopt) << c.what;
    EXPECT_EQ(s.watch_error, c.error) << c.what;
    // An unknown computer ends in an error with nothing sent to "b", though the log line is still
    // written, with the id in place of a name.
    EXPECT_EQ(mirror_asks(x.to_b).size(), c.error ? 0u : 1u) << c.what;
    EXPECT_TRUE(logs.contains((c.peer == "b" ? "Bee" : c.peer) + " is asked for screen 1")) << c.what;
  }
}

TEST(SwitchToOwnScreen, StoppingTheWatchDropsTheSwitch) {
  Watcher x({screen("m", {0, 0, 1920, 1080})});
  // With no made screen recorded, the next tick would ask at once, so the empty queue at the end
  // comes from the stop.
  begin_switch(x.rt, "b", std::nullopt, 0);
  apply_request(x.rt, ipc::req::StopWatching{});
  EXPECT_FALSE(switch_waits(x.rt));
  EXPECT_EQ(snapshot_view(x.rt).mirror_asked, std::nullopt);
  on_housekeeping_tick(x.rt);
  EXPECT_TRUE(mirror_asks(x.to_b).empty());
}

}  // namespace
}  // namespace sk::runtime
