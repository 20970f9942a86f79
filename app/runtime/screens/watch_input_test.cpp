// The person's input through the watched picture, and the view's size.

#include <gtest/gtest.h>

#include <functional>

#include "app/runtime/build_view.h"
#include "app/runtime/history/history.h"
#include "app/runtime/road_testing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/screens/watching.h"
#include "app/runtime/testing.h"
#include "platform/sim/sim_platform.h"

namespace sk::runtime {
namespace {

using M = protocol::Message;
using namespace std::chrono_literals;

Monitor screen(RawRect rect) {
  Monitor m;
  m.name = "m";
  m.rect = rect;
  return m;
}

// "b" (Bee), connected and trusted, is watched; its stream has started. Without
// monitors it is a phone that takes typed input.
struct Driving {
  explicit Driving(std::vector<Monitor> screens, bool phone = false, PlatformPtr platform = nullptr)
      : r(std::move(platform)), rt(*r.rt) {
    to_b = testing::session_for(rt, "b");
    testing::trust(rt, "b", "Bee");
    DeviceInfo b = testing::peer("b", "Bee");
    b.mirroring = true;
    b.monitors.clear();
    (phone ? b.shared_screens : b.monitors) = std::move(screens);
    on_network_event(rt, testing::connected(b, 1));
    {
      std::lock_guard lock(rt.view_mu);
      rt.status.screen_decode = ui::capture::Ready{};
    }
    WatchSession w;
    w.shown.peer = "b";
    w.shown.plan = video::MirrorPlan{1920, 1080, 30, 100};
    w.max_width = 1280;
    w.max_height = 720;
    {
      std::lock_guard lock(rt.screens.watching_mu);
      rt.screens.watching = std::move(w);
    }
    (void)testing::drain(to_b);  // what the connection itself sends
  }
  void watched_screen(std::uint32_t monitor) {
    std::lock_guard lock(rt.screens.watching_mu);
    rt.screens.watching->shown.monitor = monitor;
  }
  std::vector<M> sent() { return testing::drain(to_b); }
  testing::Rig r;
  Runtime& rt;
  kit::Receiver<M> to_b;
};

TEST(WatchPointer, FractionsLandOnTheWatchedScreensPixels) {
  struct Case {
    double fx, fy;
    double x, y;
  };
  const Case cases[] = {
      {1.0, 1.0, 2919, 1079}, {-0.5, 0.0, 1000, 0}, {2.0, 0.5, 2919, 540}, {0.5, 0.25, 1960, 270},
  };
  for (const auto& c : cases) {
    Driving d({screen({1000, 0, 1920, 1080})});
    apply_request(d.rt, ipc::req::WatchPointer{c.fx, c.fy, false});
    const auto sent = d.sent();
    ASSERT_EQ(sent.size(), 1u) << c.fx;
    const auto* e = sent[0].get<M::Enter>();
    ASSERT_TRUE(e) << c.fx;
    EXPECT_EQ(e->x, c.x) << c.fx;
    EXPECT_EQ(e->y, c.y) << c.fy;
    EXPECT_EQ(d.rt.engine.picture_peer, "b");
  }
}

TEST(WatchPointer, OneEnterThenMovesAndALeaveBetweenScreens) {
  Driving d({screen({0, 0, 1920, 1080}), screen({1920, 0, 1280, 720})});
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& m : d.sent()) out.emplace_back(m.name());
    return out;
  };
  using V = std::vector<std::string>;
  apply_request(d.rt, ipc::req::WatchPointer{0.5, 0.5, false});
  apply_request(d.rt, ipc::req::WatchPointer{0.5, 0.5, false});
  EXPECT_EQ(names(), V{"Enter"}) << "the same place twice sends nothing more";
  apply_request(d.rt, ipc::req::WatchPointer{0.6, 0.5, false});
  EXPECT_EQ(names(), V{"MouseMove"});
  d.watched_screen(1);
  apply_request(d.rt, ipc::req::WatchPointer{0.6, 0.5, false});
  EXPECT_EQ(names(), (V{"Leave", "Enter"}));
  d.watched_screen(7);  // a screen the computer no longer lists
  apply_request(d.rt, ipc::req::WatchPointer{0.6, 0.5, false});
  EXPECT_EQ(names(), V{"Leave"});
  EXPECT_FALSE(d.rt.features.picture_drive.peer);
}

TEST(WatchPointer, OnceThePictureLetsGoThePointerCrossesEdgesAgain) {
  auto carry_out = [](Driving& d, M m) {
    engine::Events ev;
    ev.push_back(engine::EngineEvent{engine::EngineEvent::ToComputer{"b", std::move(m)}});
    driving::driving_step(d.rt, d.rt.layout_counter.fetch_add(1) + 1, std::move(ev));
  };
  struct Case {
    const char* how;
    std::function<void(Driving&)> let_go;
  };
  const Case cases[] = {
      {"StopDriving", [](Driving& d) { apply_request(d.rt, ipc::req::StopDriving{}); }},
      {"the pointer sent over and brought home",
       [](Driving& d) {
         apply_request(d.rt, ipc::req::GoToPeer{"b"});
         apply_request(d.rt, ipc::req::ReturnHome{});
       }},
      {"a Leave for the driven computer", [&](Driving& d) { carry_out(d, M{M::Leave{}}); }},
  };
  for (const auto& c : cases) {
    auto here = std::make_shared<sim::SimPlatform>();
    sim::SimMonitor m;
    m.primary = true;
    m.rect = RawRect{0, 0, 1920, 1080};
    here->set_monitors({m});
    here->set_cursor(CursorPoint{960, 540});
    Driving d({screen({0, 0, 1920, 1080})}, false, here);
    apply_request(d.rt, ipc::req::WatchPointer{0.5, 0.5, false});
    c.let_go(d);
    EXPECT_FALSE(d.rt.features.picture_drive.peer) << c.how;
    (void)d.sent();
    // A cursor put somewhere reports its next motion from there.
    if (auto put = here->last_warp()) here->feed({CapturedInput::Motion{put->x, put->y, 0, 0}});
    testing::push_past_right_edge(*here);
    {
      std::lock_guard lock(d.rt.engine_mu);
      EXPECT_TRUE(d.rt.engine.mode.targets("b")) << c.how << ": the pointer stayed at the edge";
    }
    bool entered = false;
    for (const auto& msg : d.sent()) entered |= msg.is<M::Enter>();
    EXPECT_TRUE(entered) << c.how;
  }
}

TEST(WatchPointer, DrivingThroughThePictureShowsOnTheMapAndInTheHistory) {
  // A phone has no picture peer in the engine, a computer with monitors has one.
  for (bool phone : {false, true}) {
    Driving d({screen({0, 0, 1080, 1920})}, phone);
    auto driving = [&] {
      refresh_paths_and_uses(d.rt, std::nullopt);
      return snapshot_view(d.rt).paths.at(d.rt.net->own_id).driving;
    };
    // The seconds of pointer use in b's open session, and whether they still run.
    auto pointer_use = [&]() -> std::optional<std::pair<std::uint64_t, bool>> {
      const auto log = snapshot_view(d.rt).connection_history;
      for (const auto& s : log->sessions) {
        if (s.peer != "b" || s.ended) continue;
        for (const auto& u : s.used)
          if (u.kind == history::UseKind::pointer_out)
            return std::pair{u.secs, s.live.active.count(u.kind) > 0};
      }
      return std::nullopt;
    };
    using P = std::pair<std::uint64_t, bool>;
    d.r.clock.set_system_ms(1'000'000);
    EXPECT_FALSE(driving()) << phone;
    apply_request(d.rt, ipc::req::WatchPointer{0.5, 0.5, false});
    EXPECT_EQ(driving(), "b") << phone;
    EXPECT_EQ(pointer_use(), (P{0, true})) << phone;
    d.r.clock.set_system_ms(1'004'000);
    apply_request(d.rt, ipc::req::StopDriving{});
    EXPECT_FALSE(driving()) << phone;
    EXPECT_EQ(pointer_use(), (P{4, false})) << phone;
  }
}

TEST(WatchButtons, HeldButtonsShowAsADragAndUnheldReleasesSendNothing) {
  Driving d({screen({0, 0, 1920, 1080})});
  apply_request(d.rt, ipc::req::WatchButton{MouseButton::Left, true});
  EXPECT_TRUE(d.sent().empty()) << "nothing is driven yet";
  apply_request(d.rt, ipc::req::WatchPointer{0.5, 0.5, false});
  (void)d.sent();
  apply_request(d.rt, ipc::req::WatchButton{MouseButton::Left, true});
  EXPECT_TRUE(core::build_view(d.rt).watch_dragging);
  apply_request(d.rt, ipc::req::WatchButton{MouseButton::Right, false});
  apply_request(d.rt, ipc::req::WatchButton{MouseButton::Left, false});
  EXPECT_FALSE(core::build_view(d.rt).watch_dragging);
  auto sent = d.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (M{M::MouseButton{MouseButton::Left, true}}));
  EXPECT_EQ(sent[1], (M{M::MouseButton{MouseButton::Left, false}}));
  apply_request(d.rt, ipc::req::WatchWheel{0, 0});
  EXPECT_TRUE(d.sent().empty()) << "a wheel step of nothing";
}

TEST(WatchKeys, GoOnlyToComputersThatTakeTypedInput) {
  for (bool phone : {false, true}) {
    // A phone lists no monitors, only the screen it shares.
    Driving d({screen({0, 0, 1080, 1920})}, phone);
    apply_request(d.rt, ipc::req::WatchPointer{0.5, 0.5, false});
    (void)d.sent();
    apply_request(d.rt, ipc::req::WatchKey{Key::KeyA, true});
    apply_request(d.rt, ipc::req::WatchText{"hi"});
    apply_request(d.rt, ipc::req::WatchText{""});
    const auto sent = d.sent();
    if (!phone) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (M{M::Key{Key::KeyA, true, std::nullopt}}));
    EXPECT_EQ(sent[1], (M{M::TypeText{"hi"}}));
  }
}

TEST(ViewSize, RoundedAndALastingChangeAsksAgain) {
  Driving d({screen({0, 0, 1920, 1080})});
  d.rt.local_device->write([](DeviceInfo& me) { me.monitors = {screen({0, 0, 2560, 1440})}; });
  auto view_size = [&] {
    std::lock_guard lock(d.rt.screens.watch_view_mu);
    return d.rt.screens.view_size;
  };
  auto asks = [&] {
    std::vector<M::MirrorRequest> out;
    for (auto& m : d.sent())
      if (auto* x = m.get<M::MirrorRequest>()) out.push_back(*x);
    return out;
  };
  using P = std::pair<std::uint32_t, std::uint32_t>;
  apply_request(d.rt, ipc::req::SetViewSize{1000, 500});
  EXPECT_EQ(view_size(), (P{1280, 720}));
  EXPECT_TRUE(asks().empty()) << "the asked size already";
  apply_request(d.rt, ipc::req::SetViewSize{1300, 800});
  EXPECT_EQ(view_size(), (P{1600, 960}));
  EXPECT_TRUE(asks().empty()) << "not at once";
  d.r.clock.advance(1499ms);
  apply_request(d.rt, ipc::req::SetViewSize{1300, 800});
  EXPECT_TRUE(asks().empty());
  d.r.clock.advance(1ms);
  apply_request(d.rt, ipc::req::SetViewSize{1300, 800});
  const auto got = asks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].max_width, 1600u);
  EXPECT_EQ(got[0].max_height, 960u);
  apply_request(d.rt, ipc::req::SetViewSize{1300, 800});
  EXPECT_TRUE(asks().empty()) << "the stream has the size now";
}

}  // namespace
}  // namespace sk::runtime
