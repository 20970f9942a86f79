// The computer card's Watch and New screen choices go through the window's own
// watch and extend actions: one request each, and the watched screen starts
// afresh, with no picture and the bar's first three seconds.
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "app/window/app_testing.h"

namespace sk::window {
namespace {

using testing::AppTest;

// B with two screens, which it mirrors and can add a third to, and this
// computer in Labs (where "New screen" is offered).
ui::View two_screens_on_b() {
  ui::View v = testing::placed_b(false);
  v.config.labs = true;
  v.status.screen_decode = ui::capture::Ready{};
  DeviceInfo b = v.engine.peers["b"];
  b.monitors.push_back(Monitor{"N", {1920, 0, 1280, 1024}, false, std::nullopt, 1.0f, std::nullopt});
  b.mirroring = true;
  b.extending = true;
  testing::add_connected(v, b, 3);
  return v;
}

struct CardWatch : AppTest {
  ui::View v;
  // Taller than the page, so it leaves the bar no room of its own above it.
  core::PicturePtr picture =
      std::make_shared<const video::DecodedPicture>(video::RgbaPicture{std::vector<std::uint8_t>(36 * 64 * 4, 0x40), 36, 64});
  std::uint64_t count = 1;

  void start() {
    v = two_screens_on_b();
    auto in = std::make_shared<InProcess>();
    in->latest_picture = [this] { return std::pair{picture, count}; };
    make(v, in);
    frame();
  }
  // The status as the core tells it: watching that screen of B, its plan agreed.
  void core_watches(std::uint32_t monitor) {
    v.status.watching = ui::Watching{};
    v.status.watching->peer = "b";
    v.status.watching->monitor = monitor;
    v.status.watching->plan = video::MirrorPlan{36, 64, 30, 0};
    core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  }
  // Picks an entry of the card's Watch menu; the frame after shows what came of it.
  void pick(const std::string& entry) {
    ASSERT_TRUE(rec.click("Watch"));
    frame();
    ASSERT_TRUE(rec.click(entry)) << entry;
    frame();
    frame();
  }
  bool picture_shown() const {
    for (const ui::Shape& s : rec.shapes())
      if (s.kind == ui::Shape::Image && s.text.starts_with("watched-screen")) return true;
    return false;
  }
  // The bar's Mirror/Extend drop-down stands for the bar.
  bool bar_shown() const { return rec.has("Mirror     ") || rec.has("Extend     "); }
  // Frames over `seconds`, the pointer away from the bar.
  void wait(double seconds) {
    for (double at = 0; at < seconds; at += 0.25) {
      t += 0.25;
      frame();
    }
  }
};

TEST_F(CardWatch, AnotherScreenIsAskedForOnceAndStartsAfresh) {
  start();
  pick("Screen 1 \u00B7 1920\u00D71080");
  core_watches(0);
  frame();
  ASSERT_TRUE(picture_shown());
  EXPECT_TRUE(bar_shown()) << "the bar's first seconds";
  wait(4);
  frame();
  ASSERT_TRUE(picture_shown());
  EXPECT_FALSE(bar_shown()) << "its three seconds are over";
  sent.clear();

  pick("Screen 2 \u00B7 1280\u00D71024");
  EXPECT_EQ(sent_of<ipc::req::Watch>().size(), 1u);
  ASSERT_FALSE(sent_of<ipc::req::Watch>().empty());
  EXPECT_EQ(sent_of<ipc::req::Watch>()[0]->monitor, 1u);
  EXPECT_FALSE(picture_shown()) << "the first screen's picture is gone";
  core_watches(1);
  frame();
  ASSERT_TRUE(picture_shown());
  EXPECT_TRUE(bar_shown()) << "the new watch has its own first seconds";
  frame();
  EXPECT_EQ(sent_of<ipc::req::Watch>().size(), 1u) << "asked once";
}

TEST_F(CardWatch, ANewScreenIsAskedForOnceAndStartsAfresh) {
  start();
  pick("Screen 1 \u00B7 1920\u00D71080");
  core_watches(0);
  frame();
  wait(4);
  frame();
  ASSERT_FALSE(bar_shown());
  // That screen's stream ended; its last picture is still at hand.
  v.status.watching.reset();
  core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  frame();
  sent.clear();

  pick("New screen");
  ASSERT_EQ(sent_of<ipc::req::Extend>().size(), 1u);
  EXPECT_EQ(sent_of<ipc::req::Extend>()[0]->value, "b");
  EXPECT_TRUE(sent_of<ipc::req::Watch>().empty());
  EXPECT_EQ(app->main().page, ui::Page::WatchedScreen);
  EXPECT_TRUE(rec.has("Asking B for a new screen"));
  EXPECT_FALSE(picture_shown());
  v.status.watching = ui::Watching{};
  v.status.watching->peer = "b";
  v.status.watching->monitor = 2;
  v.status.watching->extended = true;
  v.status.watching->plan = video::MirrorPlan{36, 64, 30, 0};
  core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  frame();
  frame();
  ASSERT_TRUE(picture_shown()) << "the new screen, once the status names it";
  EXPECT_TRUE(bar_shown()) << "with the bar's first seconds";
  EXPECT_EQ(sent_of<ipc::req::Extend>().size(), 1u);
}

TEST_F(CardWatch, TheScreenShownNowIsNotAskedForAgain) {
  start();
  pick("Screen 1 \u00B7 1920\u00D71080");
  core_watches(0);
  frame();
  ASSERT_TRUE(picture_shown());
  sent.clear();
  pick("Screen 1 \u00B7 1920\u00D71080");
  EXPECT_TRUE(sent_of<ipc::req::Watch>().empty()) << "it is in front already";
  EXPECT_TRUE(picture_shown()) << "and its picture stays";
  EXPECT_EQ(app->main().page, ui::Page::WatchedScreen);
}

// While no picture shows, what the view waits for sits 24 points below the
// header and the 4 points after it.
TEST_F(CardWatch, TheWaitingTextSitsBelowTheHeader) {
  picture = nullptr;
  start();
  pick("Screen 1 \u00B7 1920\u00D71080");
  v.status.mirror_asked = "b";
  core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(v)));
  frame();
  const ui::ItemRecord* asking = rec.find("Asking B for its screen");
  ASSERT_TRUE(asking);
  // The header row ends where the lowest of the items on the menu's line ends.
  const ui::ItemRecord* menu = rec.find("Close", ui::ItemKind::Button);
  ASSERT_TRUE(menu) << "the header's menu";
  std::optional<float> header_bottom;
  for (const ui::ItemRecord& it : rec.items())
    if (it.rect.min.y < menu->rect.max.y && it.rect.max.y > menu->rect.min.y)
      header_bottom = std::max(header_bottom.value_or(it.rect.max.y), it.rect.max.y);
  ASSERT_TRUE(header_bottom);
  EXPECT_NEAR(asking->rect.min.y - *header_bottom, 4 + 24, 0.5);
}

}  // namespace
}  // namespace sk::window
