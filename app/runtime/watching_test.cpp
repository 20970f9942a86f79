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

// The names and their order matter, because the request expected further down lists the same two
// in the same order.
class CodecPlatform final : public testing::StubPlatform {
 public:
  std::vector<std::string> watchable_codecs() override { return {"hevc", "h264"}; }
};

// Draining empties the queue, so a call returns the requests sent since the one before it;
// messages of other kinds are dropped on the way.
std::vector<M::MirrorRequest> mirror_asks(kit::Receiver<M>& rx) {
  std::vector<M::MirrorRequest> out;
  for (auto& m : testing::drain(rx))
    if (auto* x = m.get<M::MirrorRequest>()) out.push_back(*x);
  return out;
}

TEST(WatchAgain, ANewPictureChoiceRestartsTheWatchedStreamOnce) {
  Rig r(std::make_shared<CodecPlatform>());
  auto& rt = *r.rt;
  log::Capture logs("info");
  auto to_b = testing::session_for(rt, "b");
  testing::trust(rt, "b", "Bee");
  DeviceInfo b = testing::peer("b", "Bee");
  b.mirroring = true;
  // A second monitor, so that index 1, which the session below watches, exists.
  b.monitors.push_back(b.monitors[0]);
  on_network_event(rt, testing::connected(b, 1));
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.screen_decode = ui::capture::Ready{};
  }
  rt.local_device->write([](DeviceInfo& d) {
    Monitor m;
    m.rect = RawRect{0, 0, 2560, 1440};
    d.monitors = {m};
  });
  auto change_motion = [&](ScreenMotion m) {
    save_and_apply_settings(rt, [&](Config& c) { c.screen_motion = m; });
    on_housekeeping_tick(rt);
  };

  // This is the test's one settings change. The ticks further down run without another, so the
  // request they bring goes back to it.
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
    rt.screens.watching->shown.plan = video::MirrorPlan{};
  }
  on_housekeeping_tick(rt);
  // Monitor 1 is the one watched; 2560 by 1440 is the size given to the local device's monitor
  // above, not a size of the peer's.
  M::MirrorRequest want{1, 2560, 1440, 30, {"hevc", "h264"}, 200};
  EXPECT_EQ(mirror_asks(to_b), std::vector<M::MirrorRequest>{want});
  EXPECT_TRUE(logs.contains("Bee is asked for its screen again, Sharp"));
  {
    std::lock_guard lock(rt.screens.watching_mu);
    ASSERT_TRUE(rt.screens.watching);
    EXPECT_FALSE(rt.screens.watching->shown.plan) << "restarted in place";
    EXPECT_TRUE(rt.screens.watching->shown.extended) << "an extended screen stays one";
    // The plan goes back in so that the silence after the next tick shows the change is used up,
    // not that the stream has yet to start.
    rt.screens.watching->shown.plan = video::MirrorPlan{};
  }
  on_housekeeping_tick(rt);
  EXPECT_TRUE(mirror_asks(to_b).empty()) << "once per change";
}

}  // namespace
}  // namespace sk::runtime
