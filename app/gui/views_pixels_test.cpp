// The computers list and the layout map on the real renderer (SDL2 + OpenGL on
// llvmpipe under an Xvfb of its own): the colours the person sees.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/gui/computers.h"
#include "app/gui/layout_map.h"
#include "app/gui/run.h"
#include "app/gui/theme.h"
#include "platform/x11/testing/gl_desktop.h"

namespace sk::ui {
namespace {

// Draws one page a few frames, takes a screenshot and closes.
class PageShot : public gui::Content {
 public:
  // `out` is borrowed and must outlive the window; the page is owned here, as it is called on
  // every frame.
  PageShot(std::function<void(Ui&)> page, std::uint8_t appearance, std::optional<gui::Screenshot>* out)
      : page_(std::move(page)), appearance_(appearance), out_(out) {}
  void frame(Ui& ui, gui::Frame& f) override {
    page_(ui);
    if (f.screenshot) {
      *out_ = std::move(f.screenshot);
      f.close();
      return;
    }
    // The page is drawn twice before the request, which goes out on the third frame and only once.
    // The screenshot branch above returns early, so no repaint is asked for after closing.
    if (++frames_ == 3) f.request_screenshot();
    f.repaint_after(0);
  }
  std::uint8_t appearance() override { return appearance_; }

 private:
  std::function<void(Ui&)> page_;
  std::uint8_t appearance_;
  std::optional<gui::Screenshot>* out_;
  int frames_ = 0;
};

struct Pixels : ::testing::Test {
  std::optional<x11::testing::GlDesktop> desktop;
  void SetUp() override {
    auto d = x11::testing::GlDesktop::start();
    if (!d) GTEST_SKIP() << "no desktop here: " << d.error().to_string();
    desktop.emplace(std::move(*d));
  }
  // Gives nothing when the loop does not start, the window does not open, or the run ends without
  // a picture. The result of run() is dropped because an empty `shot` already tells the caller.
  std::optional<gui::Screenshot> shoot(std::function<void(Ui&)> page, std::uint8_t appearance) {
    auto loop = gui::Loop::start(desktop->platform.get());
    if (!loop) return std::nullopt;
    std::optional<gui::Screenshot> shot;
    auto w = (*loop)->open({}, [&](gui::Window&) { return std::make_unique<PageShot>(page, appearance, &shot); });
    if (!w) return std::nullopt;
    (void)(*loop)->run();
    return shot;
  }
};

// Whether some 5 x 5 block's most frequent colour is within 2 of c per channel.
bool has_block(const gui::Screenshot& s, Color c) {
  // Alpha is left out of the comparison. The slack of 2 per channel absorbs small rounding
  // differences in rendering.
  auto near = [&](const std::uint8_t* p) {
    return std::abs(p[0] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 && std::abs(p[2] - c.b) <= 2;
  };
  // Tries each 5 x 5 position, overlapping ones included, and stops at the first match. A picture
  // smaller than 5 either way has no position to try, so the answer is false.
  for (int y = 0; y + 5 <= s.height; ++y)
    for (int x = 0; x + 5 <= s.width; ++x) {
      int hits = 0;
      for (int dy = 0; dy < 5; ++dy)
        for (int dx = 0; dx < 5; ++dx)
          hits += near(&s.rgba[(std::size_t(y + dy) * std::size_t(s.width) + std::size_t(x + dx)) * 4]);
      // 13 of 25 pixels is a majority, so a few text or smoothed edge pixels inside the block do
      // not spoil a match, while a thin line of the colour is not enough.
      if (hits > 12) return true;
    }
  return false;
}

// One computer online with a monitor and one merely nearby, so that their dots get different
// colours. The mode has this computer controlling "a".
View two_computers() {
  View v;
  v.engine.local.id = "self";
  Row a, b;
  a.id = "a";
  a.name = "A";
  a.online = true;
  a.info = DeviceInfo{};
  a.info->monitors = {{"m", {0, 0, 1920, 1080}}};
  b.id = "b";
  b.name = "B";
  b.nearby = true;
  v.rows = {a, b};
  v.engine.mode = mode::Remote{"a", {10, 10}};
  return v;
}

TEST_F(Pixels, ComputersListDotsAndCards) {
  View v = two_computers();
  std::optional<std::string> forget;
  // `forget` and `notes` live outside the page because it runs once per frame and they must last
  // between frames; the output is made afresh each time.
  computers::NotesState notes;
  auto page = [&](Ui& ui) {
    ui.painter().fill_rect(ui.region(), theme::e(1));
    ui.child({{12, 12}, {288, 660}}, [&](Ui& c) {
      computers::PageOutput out;
      computers::computers_list(c, {v, forget}, notes, {}, out);
    });
  };
  auto light = shoot(page, 1);
  // The first picture decides whether windows work here at all. Once it has, a missing second one
  // is a failure and not a reason to skip.
  if (!light) GTEST_SKIP() << "no window here";
  EXPECT_TRUE(has_block(*light, {255, 255, 255, 255})) << "card fill";
  EXPECT_TRUE(has_block(*light, {11, 125, 79, 255})) << "A's dot";
  EXPECT_TRUE(has_block(*light, {154, 107, 6, 255})) << "B's dot";
  auto dark = shoot(page, 2);
  ASSERT_TRUE(dark);
  // The same dot is a lighter green in the dark theme, which shows that the appearance value
  // reaches the drawing.
  EXPECT_TRUE(has_block(*dark, {51, 201, 139, 255})) << "A's dot, dark";
}

TEST_F(Pixels, LayoutMapFillsTheLShape) {
  View v;
  v.engine.local.id = "self";
  auto placed = [](std::string id, std::int32_t x, std::int32_t y) {
    Placed p;
    p.info.id = id;
    p.info.name = id;
    p.info.monitors = {{"m", {0, 0, 1920, 1080}}};
    p.offset = {x, y};
    return p;
  };
  // "b" sits to the right of this computer and "c" below "b". Together they span 3840 x 2160 with
  // the lower left quarter empty, which makes the L.
  v.engine.placed = {placed("self", 0, 0), placed("b", 1920, 0), placed("c", 1920, 1080)};
  v.engine.peers["b"].name = "b";
  // Kept across frames, like the list's notes, while the actions start empty on each one.
  editor::LayoutMapState st;
  auto page = [&](Ui& ui) {
    editor::LayoutMapActions out;
    editor::draw_layout_map(out, st, ui, v, std::nullopt);
  };
  auto shot = shoot(page, 1);
  if (!shot) GTEST_SKIP() << "no window here";
  EXPECT_TRUE(has_block(*shot, {233, 235, 241, 255})) << "the canvas";
  EXPECT_TRUE(has_block(*shot, {207, 213, 238, 255})) << "this computer's monitor";
}

}  // namespace
}  // namespace sk::ui
