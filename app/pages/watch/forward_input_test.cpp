#include "app/pages/watch/forward_input.h"

#include <gtest/gtest.h>

#include "app/pages/watch/timing_overlay.h"

namespace sk::ui::watch {
namespace {

const std::string kPeer = "pppppppppppppppppppppp";

View base_view() {
  View v;
  v.engine.mode = mode::Local{};
  return v;
}

ForwardFrame over_picture() {
  ForwardFrame f;
  f.area = {{0, 0}, {400, 300}};
  f.picture = {{0, 25}, {400, 250}};
  f.area_hovered = true;
  f.can_control = true;
  f.focused = true;
  return f;
}

std::vector<ipc::Request> stop() { return {ipc::req::StopDriving{}}; }

TEST(ForwardInput, WhoMayDriveAndWhere) {
  Input in;
  in.pointer = Vec2{100, 137.5f};
  struct Case {
    const char* what;
    std::function<void(View&, ForwardFrame&, Input&)> change;
    std::vector<ipc::Request> want;
  } cases[] = {
      {"over the picture", [](View&, ForwardFrame&, Input&) {}, {ipc::req::WatchPointer{0.25, 0.5, false}}},
      {"full screen is said", [](View&, ForwardFrame& f, Input&) { f.full_screen = true; },
       {ipc::req::WatchPointer{0.25, 0.5, true}}},
      {"on the bar", [](View&, ForwardFrame& f, Input&) { f.pointer_on_frame = true; }, stop()},
      {"no focus", [](View&, ForwardFrame& f, Input&) { f.focused = false; }, stop()},
      {"not controllable", [](View&, ForwardFrame& f, Input&) { f.can_control = false; }, stop()},
      {"outside the picture", [](View&, ForwardFrame&, Input& i) { i.pointer = Vec2{100, 10}; }, stop()},
      {"outside while dragging",
       [](View& v, ForwardFrame&, Input& i) {
         v.watch_dragging = true;
         i.pointer = Vec2{100, 0};
       },
       {ipc::req::WatchPointer{0.25, -25.0 / 225.0, false}}},
      {"already on the watched computer",
       [](View& v, ForwardFrame&, Input&) { v.engine.mode = mode::Remote{kPeer, {}}; }, stop()},
      {"a monitor here shows another computer",
       [](View& v, ForwardFrame&, Input&) {
         Monitor m;
         m.shows = Shown{"other", 0};
         v.engine.local.monitors.push_back(m);
       },
       stop()},
      {"no pointer", [](View&, ForwardFrame&, Input& i) { i.pointer.reset(); }, stop()},
  };
  for (const auto& c : cases) {
    View v = base_view();
    ForwardFrame f = over_picture();
    Input i = in;
    c.change(v, f, i);
    auto got = forward_input(v, kPeer, i, f);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (auto* p = std::get_if<ipc::req::WatchPointer>(&got[k])) {
        auto* w = std::get_if<ipc::req::WatchPointer>(&c.want[k]);
        ASSERT_TRUE(w) << c.what;
        EXPECT_NEAR(p->fx, w->fx, 1e-6) << c.what;
        EXPECT_NEAR(p->fy, w->fy, 1e-6) << c.what;
        EXPECT_EQ(p->fullscreen, w->fullscreen) << c.what;
      } else {
        EXPECT_EQ(got[k], c.want[k]) << c.what;
      }
    }
  }
}

TEST(ForwardInput, ButtonsWheelKeysAndTextInTheirOrder) {
  Input in;
  in.pointer = Vec2{200, 137.5f};
  in.button_pressed = {true, false, false, false, true};
  in.button_released = {true, true, false, false, false};
  in.scroll = {2, -3};
  in.typed = {{"", false, "a"}, {"Enter", true, ""}, {"Escape", true, ""}, {"Enter", false, ""}, {"F5", true, ""}};
  auto got = forward_input(base_view(), kPeer, in, over_picture());
  std::vector<ipc::Request> want = {
      ipc::req::WatchPointer{0.5, 0.5, false},
      ipc::req::WatchButton{MouseButton::Left, true},
      ipc::req::WatchButton{MouseButton::Left, false},
      ipc::req::WatchButton{MouseButton::Right, false},
      ipc::req::WatchButton{MouseButton::Forward, true},
      ipc::req::WatchWheel{-2, -3},
      ipc::req::WatchText{"a"},
      ipc::req::WatchKey{sk::Key::Enter, true},
      ipc::req::WatchKey{sk::Key::Escape, true},
      ipc::req::WatchKey{sk::Key::Enter, false},
  };
  EXPECT_EQ(got, want);
  // Full screen keeps Escape for leaving it.
  ForwardFrame full = over_picture();
  full.full_screen = true;
  got = forward_input(base_view(), kPeer, in, full);
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const ipc::Request& r) {
                            auto* k = std::get_if<ipc::req::WatchKey>(&r);
                            return k && k->code == sk::Key::Escape;
                          }),
            0);
}

TEST(TimingOverlay, LineFromTheKnownStages) {
  using watch_stats::TimingStage;
  const std::optional<float> none;
  struct Case {
    std::array<TimingStage, 6> stages;
    bool fps_shown;
    float fps;
    bool rate_shown;
    std::uint32_t kbps;
    std::string want;
  } cases[] = {
      {{TimingStage{"capture", 3.4f}, {"send", 1.5f}, {"network", 12.5f}, {"wait", none}, {"decode", none},
        {"draw", none}},
       true, 30, true, 4200, "capture 3 ms · send 2 ms · network 12 ms · total 17 ms · 30 fps · 4.2 Mbit/s"},
      {{TimingStage{"capture", 4.4f}, {"send", 1}, {"network", none}, {"wait", 0.4f}, {"decode", 3}, {"draw", 2.6f}},
       true, 60, true, 8000, "capture 4 ms · send 1 ms · wait 0 ms · decode 3 ms · draw 3 ms · total 11 ms · 60 fps · 8.0 Mbit/s"},
      // Halves go to the even whole number, the total too (0.5 + 2.5 = 3).
      {{TimingStage{"capture", 0.5f}, {"send", 2.5f}, {"network", none}, {"wait", none}, {"decode", none},
        {"draw", none}},
       false, 0, false, 0, "capture 0 ms · send 2 ms · total 3 ms"},
      {{TimingStage{"capture", none}, {"send", none}, {"network", none}, {"wait", none}, {"decode", 4.2f},
        {"draw", none}},
       false, 0, false, 0, "decode 4 ms"},
      {{TimingStage{"capture", none}, {"send", none}, {"network", none}, {"wait", none}, {"decode", none},
        {"draw", none}},
       true, 59.6f, false, 0, "60 fps"},
      {{TimingStage{"capture", none}, {"send", none}, {"network", none}, {"wait", none}, {"decode", none},
        {"draw", none}},
       false, 30, true, 1260, "1.3 Mbit/s"},
      {{TimingStage{"capture", none}, {"send", none}, {"network", none}, {"wait", none}, {"decode", none},
        {"draw", none}},
       false, 30, false, 4200, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(watch_stats::frame_timing(c.stages, c.fps_shown, c.fps, c.rate_shown, c.kbps), c.want);

  TimingSamples s;
  for (int i = 0; i < 70; ++i) add_sample(s.decode, float(i));
  add_sample(s.decode, -1);
  add_sample(s.decode, std::numeric_limits<float>::infinity());
  ASSERT_EQ(s.decode.size(), 60u);
  EXPECT_EQ(s.decode.front(), 10.0f);
  Watching w;
  std::optional<Link> link = Link{10, true, std::nullopt, false};
  EXPECT_EQ(timing_line(w, link, s), "network 5 ms · decode 40 ms · total 44 ms");
}

}  // namespace
}  // namespace sk::ui::watch
