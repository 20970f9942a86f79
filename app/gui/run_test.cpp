/*
 * Exercises window size and delay parsing, the screenshot file format and the renderer choice as
 * plain calls, then opens a real window on a desktop started for each Display test. In those tests
 * run_once opens a window whose ShotContent asks for a screenshot, moves it out through a pointer
 * when a later frame delivers it, and closes the window so that the loop can end. The test then
 * checks the size and pixels of what came back.
 */
#include "app/gui/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/gui/theme.h"
#include "platform/x11/testing/gl_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sk::gui {
namespace {

// Both halves must be numbers around a lower-case x, and fractions are kept. Anything else,
// including a missing half, falls back as a whole to 1000 by 680, so "1280x" does not keep its
// 1280.
TEST(WindowRun, SizeFromTheEnvironment) {
  struct Case {
    const char* value;
    ui::Vec2 size;
  } cases[] = {{"1280x800", {1280, 800}}, {"1280X800", {1000, 680}}, {"1280x", {1000, 680}},
               {"x800", {1000, 680}},     {"800.5x600", {800.5f, 600}}, {nullptr, {1000, 680}}};
  for (const auto& c : cases) EXPECT_EQ(window_size_from(c.value), c.size) << (c.value ? c.value : "unset");
}

// A leading plus is accepted only with digits after it. Unset, wordy and negative values all give
// the default of 6.
TEST(WindowRun, ScreenshotDelayAndFile) {
  EXPECT_EQ(screenshot_delay(nullptr), 6);
  EXPECT_EQ(screenshot_delay("abc"), 6);
  EXPECT_EQ(screenshot_delay("-3"), 6);
  EXPECT_EQ(screenshot_delay("+"), 6);
  EXPECT_EQ(screenshot_delay("+10"), 10);
  EXPECT_EQ(screenshot_delay("10"), 10);
  // The process id in the name keeps test processes running side by side from writing the same
  // file.
  std::string path = ::testing::TempDir() + "/shot-" + std::to_string(getpid());
  ASSERT_TRUE(write_screenshot(path, {2, 1, std::vector<std::uint8_t>(8, 7)}));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The file is a text line with width and height, then the raw bytes, four to a pixel: 2 x 1 x 4
  // = 8 here.
  EXPECT_EQ(bytes, std::string("2 1\n") + std::string(8, '\7'));
  std::remove(path.c_str());
  EXPECT_FALSE(write_screenshot("/nonexistent-dir/x", {1, 1, {0, 0, 0, 0}}));
}

// The choice is kept for the whole process and the first call settles it. "GLOW" is not the
// recognised word, so probing supplies the reason, and the later "glow" changes nothing.
TEST(WindowRun, RendererIsOpenGlWithTheReason) {
  choose_renderer("GLOW");  // another case of the word still probes
  EXPECT_EQ(renderer_description(), "OpenGL: no Direct3D 12 adapter");
  choose_renderer("glow");
  EXPECT_EQ(renderer_description(), "OpenGL: no Direct3D 12 adapter") << "set once";
}

// A side panel and a screenshot of it, then the window closes itself.
class ShotContent : public Content {
 public:
  // Points at run_once's local variable, which has to stay alive while the loop runs.
  std::optional<Screenshot>* out;
  int frames = 0;
  explicit ShotContent(std::optional<Screenshot>* o) : out(o) {}
  void frame(ui::Ui& ui, Frame& f) override {
    ui.painter().fill_rect({{0, 0}, {300, f.inner_size.y}}, theme::e(1));
    ui.child({{320, 20}, {900, 600}}, [](ui::Ui& c) { c.label("Skerrivale"); });
    if (f.screenshot) {
      *out = std::move(f.screenshot);
      f.close();
      return;
    }
    // The count equals 2 on a single frame, so one request is made; the picture arrives in
    // f.screenshot on a later frame.
    if (++frames == 2) f.request_screenshot();
    // Keeps frames coming without any input, as the picture can only be picked up in another
    // frame.
    f.repaint_after(0);
  }
  std::uint8_t appearance() override { return 2; }
};

struct Display : ::testing::Test {
  std::optional<x11::testing::GlDesktop> desktop;
  // A skip here also skips the test body, so the tests may use `desktop` without checking it.
  void SetUp() override {
    auto d = x11::testing::GlDesktop::start();
    if (!d) GTEST_SKIP() << "no desktop here: " << d.error().to_string();
    desktop.emplace(std::move(*d));
  }
  void set_resources(const char* db) {
    ::Display* d = XOpenDisplay(desktop->display().c_str());
    ASSERT_TRUE(d);
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(db), int(std::strlen(db)));
    // Closing the connection also sends the buffered property change, so it is in place before the
    // window opens.
    XCloseDisplay(d);
  }
  std::optional<Screenshot> run_once() {
    auto loop = Loop::start(desktop->platform.get());
    EXPECT_TRUE(loop);
    if (!loop) return std::nullopt;
    std::optional<Screenshot> shot;
    auto w = (*loop)->open({}, [&](Window&) { return std::make_unique<ShotContent>(&shot); });
    EXPECT_TRUE(w) << (w ? "" : w.error().message());
    if (!w) return std::nullopt;
    EXPECT_TRUE((*loop)->run());
    return shot;
  }
};

TEST_F(Display, ScreenshotOfTheBackBufferRowsFromTheTop) {
  auto shot = run_once();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1000);
  EXPECT_EQ(shot->height, 680);
  ASSERT_EQ(shot->rgba.size(), 1000u * 680u * 4u);
  auto px = [&](int x, int y) {
    // Rows are 1000 pixels wide with no padding: (100, 5) starts at byte (5 x 1000 + 100) x 4 =
    // 20400.
    const std::uint8_t* p = &shot->rgba[(std::size_t(y) * 1000 + std::size_t(x)) * 4];
    return ui::Color{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(100, 600), (ui::Color{21, 24, 30, 255})) << "the dark panel fill low in the side panel";
  EXPECT_EQ(px(100, 5), (ui::Color{21, 24, 30, 255}));
}

// 144 dpi over the usual 96 is 1.5, so 1000 x 680 points become 1500 x 1020 pixels. Had GDK_SCALE
// counted, the width would be 2000 or more.
TEST_F(Display, PixelsPerPointComeFromTheMonitorScaleAlone) {
  set_resources("Xft.dpi:\t144\n");
  setenv("GDK_SCALE", "2", 1);
  setenv("SDL_VIDEO_SCALE", "3", 1);
  auto shot = run_once();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1500);
  EXPECT_EQ(shot->height, 1020);
}

}  // namespace
}  // namespace sk::gui
