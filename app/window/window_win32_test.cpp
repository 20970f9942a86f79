// The window loop under wine on an X server of the test's own: SDL opens a real
// window with an OpenGL context, a View's computers page is drawn into it, and
// the back buffer is read.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/pages/computers/computers.h"
#include "app/window/run.h"
#include "app/window/session.h"
#include "app/window/test_views.h"

namespace sk::gui {
namespace {

// The page's frames until the screenshot of its third is back, then the window closes.
class PageShot : public Content {
 public:
  PageShot(ui::View v, std::optional<Screenshot>& shot, std::vector<ui::ItemRecord>& items)
      : view_(std::move(v)), shot_(shot), items_(items) {}
  void frame(ui::Ui& ui, Frame& f) override {
    ui::computers::PageInput in{view_, forget_, std::nullopt};
    ui::computers::PageOutput out;
    ui::computers::computers_list(ui, in, notes_, {}, out);
    if (f.screenshot) {
      shot_ = std::move(f.screenshot);
      if (f.items) items_ = *f.items;
      f.close();
      return;
    }
    if (++frames_ == 3) f.request_screenshot();
    f.repaint_after(0);
  }
  std::uint8_t appearance() override { return 2; }

 private:
  ui::View view_;
  std::optional<std::string> forget_;
  ui::computers::NotesState notes_;
  std::optional<Screenshot>& shot_;
  std::vector<ui::ItemRecord>& items_;
  int frames_ = 0;
};

TEST(WindowOnWindows, OpensAndDrawsAViewThroughOpenGl) {
  ASSERT_TRUE(window::have_display()) << "a window station people can see";
  auto loop = Loop::start(nullptr);
  ASSERT_TRUE(loop) << loop.error().to_string();
  WindowOptions o;
  o.keep_items = true;
  std::optional<Screenshot> shot;
  std::vector<ui::ItemRecord> items;
  auto w = (*loop)->open(o, [&](Window&) {
    return std::make_unique<PageShot>(window::testing::studio_view("studio", 1920, 1080), shot, items);
  });
  ASSERT_TRUE(w) << w.error().to_string();
  ASSERT_TRUE((*loop)->run());

  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1000);
  EXPECT_EQ(shot->height, 680);
  ASSERT_EQ(shot->rgba.size(), std::size_t(shot->width) * std::size_t(shot->height) * 4);
  // The dark panel's fill where the page leaves it bare, and more than that colour.
  auto px = [&](int x, int y) {
    const std::uint8_t* p = &shot->rgba[(std::size_t(y) * std::size_t(shot->width) + std::size_t(x)) * 4];
    return ui::Color{p[0], p[1], p[2], p[3]};
  };
  const ui::Color panel = px(shot->width - 2, shot->height - 2);
  EXPECT_EQ(panel, (ui::Color{21, 24, 30, 255}));
  bool drawn = false;
  for (int y = 0; y < shot->height && !drawn; y += 2)
    for (int x = 0; x < shot->width && !drawn; x += 2) drawn = px(x, y) != panel;
  EXPECT_TRUE(drawn);
  // The View's computer is on the page the window drew.
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const ui::ItemRecord& r) { return r.text == "Studio"; }));
}

}  // namespace
}  // namespace sk::gui
