// A watched screen drawn by the real App over the real pipe: sk-fake-core
// names the stream in its status and, once the window's decoder asks for a
// keyframe, sends libx264 frames of one colour as pictures of kind 1. The
// window decodes them itself, draws them through OpenGL on the watched-screen
// page, and a click on the picture goes back as the pointer's place and button.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/ui/recording.h"
#include "app/window/app.h"
#include "app/window/screen/encoded_frames.h"
#include "app/window/fake_core_run.h"
#include "app/window/run.h"
#include "app/window/test_views.h"
#include "core/kit/channel.h"
#include "core/view/view.h"
#include "platform/x11/testing/gl_desktop.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace sk::window {
namespace {

const std::string kStudio = "ssssssssssssssssssssss";
constexpr std::uint64_t kStream = 7;

// With `screen`, this computer is the studio's extended screen and the studio drives it.
std::string view_line(bool screen = false) {
  ui::View v = testing::studio_view(kStudio, 320, 240);
  ui::Watching w;
  w.peer = kStudio;
  w.monitor = 0;
  w.plan = video::MirrorPlan{320, 240, 30, 100};
  w.decode = ui::Incoming{kStream, 320, 240, "h264"};
  w.extended = screen;
  v.status.watching = w;
  if (screen) v.status.driver = kStudio;
  std::string out;
  ui::serialize_view(v, out);
  return out;
}

// The frames as the core's pipe carries them: length, kind 1, the 22-byte header, the bytes.
void write_frames(const std::string& path, const std::vector<testing::CodedFrame>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::string p(22, '\0');
    p[0] = 1;
    for (int b = 0; b < 8; ++b) p[1 + b] = char(kStream >> (8 * (7 - b)));
    for (int b = 0; b < 8; ++b) p[9 + b] = char((i + 1) >> (8 * (7 - b)));
    p[21] = frames[i].key ? 1 : 0;
    p.append(reinterpret_cast<const char*>(frames[i].bytes.data()), frames[i].bytes.size());
    std::uint32_t n = std::uint32_t(p.size());
    char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.write(len, 4);
    out.write(p.data(), std::streamsize(p.size()));
  }
}

struct Outcome {
  std::string failure;
  int matching = 0;  // screenshot pixels of the picture's colour
  int centre_x = 0, centre_y = 0;
};

bool near(const std::uint8_t* p, int r, int g, int b) {
  return std::abs(p[0] - r) <= 4 && std::abs(p[1] - g) <= 4 && std::abs(p[2] - b) <= 4;
}

class Viewer : public gui::Content {
 public:
  Viewer(std::unique_ptr<App> app, core::CoreHandlePtr core, ::Display* x, const testing::FakeCoreRun* fake,
         Outcome* out)
      : app_(std::move(app)), core_(std::move(core)), x_(x), fake_(fake), out_(out) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    app_->frame(ui, f);
    f.repaint_after(0.05);
    if (f.time > 40) {
      out_->failure = "timed out at step " + std::to_string(step_);
      return f.close();
    }
    if (step_ == 0) {
      if (core_->decoder_feed->pictures.load() < 3) return;
      f.request_screenshot();
      ++step_;
    } else if (step_ == 1) {
      if (!f.screenshot) return;
      const auto& s = *f.screenshot;
      long sx = 0, sy = 0;
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
          if (near(&s.rgba[(std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4], 250, 91, 41)) {
            ++out_->matching;
            sx += x, sy += y;
          }
      if (out_->matching == 0) {
        out_->failure = "no picture on screen";
        return f.close();
      }
      out_->centre_x = int(sx / out_->matching);
      out_->centre_y = int(sy / out_->matching);
      XTestFakeMotionEvent(x_, -1, int(f.screen_origin.x) + out_->centre_x, int(f.screen_origin.y) + out_->centre_y,
                           CurrentTime);
      XTestFakeButtonEvent(x_, 1, True, CurrentTime);
      XTestFakeButtonEvent(x_, 1, False, CurrentTime);
      XFlush(x_);
      ++step_;
    } else {
      bool pointer = false, press = false;
      for (const auto& r : fake_->requests()) {
        pointer |= std::holds_alternative<ipc::req::WatchPointer>(r);
        if (auto* b = std::get_if<ipc::req::WatchButton>(&r)) press |= b->button == MouseButton::Left && b->down;
      }
      if (pointer && press) f.close();
    }
  }
  std::uint8_t appearance() override { return app_->appearance(); }

 private:
  std::unique_ptr<App> app_;
  core::CoreHandlePtr core_;
  ::Display* x_;
  const testing::FakeCoreRun* fake_;
  Outcome* out_;
  int step_ = 0;
};

// One window of the App over sk-fake-core, whose status is `view` and which answers the
// window's keyframe ask with frames of one colour (250, 91, 41 on screen). `make` gives
// the window's content; `after` reads what the core was asked once the window closed.
template <typename Make, typename After>
void run_watch_window(const std::string& name, const std::string& view, Make make, After after) {
  auto frames = testing::encode_flat(320, 240, 40, 120, 90, 200);
  ASSERT_TRUE(frames.ok()) << frames.error().to_string();
  auto desktop = x11::testing::GlDesktop::start();
  if (!desktop) GTEST_SKIP() << "no desktop here: " << desktop.error().to_string();
  ::Display* x = XOpenDisplay(desktop->display().c_str());
  ASSERT_TRUE(x);
  std::string frames_path = ::testing::TempDir() + "/" + name + "-frames-" + std::to_string(getpid());
  write_frames(frames_path, *frames);
  testing::FakeCoreRun core(name, "after 0 " + view + "\non Keyframe frames " + frames_path + "\n");
  auto handle = core.connect(desktop->platform);
  ASSERT_TRUE(handle) << handle.error().to_string();
  auto loop = gui::Loop::start(desktop->platform.get());
  ASSERT_TRUE(loop);
  AppParts parts;
  parts.loop = loop->get();
  gui::WindowOptions o;
  o.keep_items = true;  // for the window's place on the screen
  setenv("SKERRIVALE_WATCH", "Studio", 1);
  auto w = (*loop)->open(o, [&](gui::Window&) {
    return make(std::make_unique<App>(*handle, nullptr, std::move(parts)), *handle, x, core);
  });
  ASSERT_TRUE(w) << w.error().to_string();
  ASSERT_TRUE((*loop)->run());
  unsetenv("SKERRIVALE_WATCH");
  std::remove(frames_path.c_str());
  after(core);
  XCloseDisplay(x);
  (*loop).reset();
}

TEST(WatchedPicture, FramesOverThePipeAreDecodedDrawnAndClickedOn) {
  Outcome outcome;
  run_watch_window(
      "sk-watch-picture", view_line(),
      [&](std::unique_ptr<App> app, core::CoreHandlePtr handle, ::Display* x, const testing::FakeCoreRun& core) {
        return std::make_unique<Viewer>(std::move(app), std::move(handle), x, &core, &outcome);
      },
      [&](const testing::FakeCoreRun& core) {
        int keyframes = 0, failed = 0;
        for (const auto& r : core.requests()) {
          keyframes += std::holds_alternative<ipc::req::Keyframe>(r);
          failed += std::holds_alternative<ipc::req::DecoderFailed>(r);
        }
        EXPECT_EQ(outcome.failure, "") << keyframes << " keyframe asks";
        EXPECT_GT(outcome.matching, 320 * 240) << "the picture is drawn larger than its pixels, in its colour";
        EXPECT_GE(keyframes, 1);
        EXPECT_EQ(failed, 0);
      });
}

// Whether the pointer X draws now has no pixel showing.
bool pointer_hidden(::Display* x) {
  XFixesCursorImage* c = XFixesGetCursorImage(x);
  if (!c) return false;
  bool blank = true;
  for (std::size_t i = 0; i < std::size_t(c->width) * c->height; ++i) blank &= (c->pixels[i] >> 24) == 0;
  XFree(c);
  return blank;
}

// Full screen as the driver's extended screen: the pointer goes once it has been
// still for a while, and comes back when it moves.
class ScreenModeViewer : public gui::Content {
 public:
  ScreenModeViewer(std::unique_ptr<App> app, core::CoreHandlePtr core, ::Display* x, Outcome* out)
      : app_(std::move(app)), core_(std::move(core)), x_(x), out_(out) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    // Read before this frame's own choice: what the last frame left on the screen.
    const bool hidden = pointer_hidden(x_);
    app_->frame(ui, f);
    f.repaint_after(0.05);
    if (f.time > 40) {
      out_->failure = "timed out at step " + std::to_string(step_);
      return f.close();
    }
    auto move = [&](int dx) {
      const auto size = f.inner_size * f.pixels_per_point;
      XTestFakeMotionEvent(x_, -1, int(f.screen_origin.x + size.x / 2) + dx, int(f.screen_origin.y + size.y / 2),
                           CurrentTime);
      XFlush(x_);
    };
    if (step_ == 0) {
      if (!f.fullscreen) return f.set_fullscreen(true);
      if (core_->decoder_feed->pictures.load() < 3) return;
      move(0);
      ++step_;
    } else if (step_ == 1) {
      if (!hidden) return;
      move(12);
      ++step_;
    } else if (!hidden) {
      f.close();
    }
  }
  std::uint8_t appearance() override { return app_->appearance(); }

 private:
  std::unique_ptr<App> app_;
  core::CoreHandlePtr core_;
  ::Display* x_;
  Outcome* out_;
  int step_ = 0;
};

TEST(WatchedPicture, AsAnExtendedScreenThePointerHidesWhileItIsStill) {
  Outcome outcome;
  run_watch_window(
      "sk-screen-mode", view_line(true),
      [&](std::unique_ptr<App> app, core::CoreHandlePtr handle, ::Display* x, const testing::FakeCoreRun&) {
        return std::make_unique<ScreenModeViewer>(std::move(app), std::move(handle), x, &outcome);
      },
      [&](const testing::FakeCoreRun&) {
        EXPECT_EQ(outcome.failure, "") << "step 1 waits for the still pointer to go, step 2 for the moved one to come back";
      });
}

// The App drawn on the recorder as the window of a core in this process: its
// picture and decode timings come from the core, not from a decoder of its own.
struct InProcessWatch {
  kit::Receiver<ipc::Request> rx;
  core::CoreHandlePtr core;
  std::unique_ptr<App> app;
  ui::Recorder rec;
  ui::View view;
  double t = 0;
  std::optional<core::DecodeTiming> timing;
  std::optional<std::pair<double, double>> live_pointer;

  explicit InProcessWatch(std::uint32_t width = 320, std::uint32_t height = 240) {
    view = testing::studio_view(kStudio, 320, 240);
    ui::Watching w;
    w.peer = kStudio;
    w.monitor = 0;
    w.plan = video::MirrorPlan{320, 240, 30, 100};
    view.status.watching = w;
    view.config.screen_timings = true;
    auto [tx, r] = kit::Channel<ipc::Request>::unbounded();
    rx = std::move(r);
    core = core::new_pipe_core_handle(std::move(tx));
    core->decoder_feed.reset();  // as in the core's own process
    publish();
    core->has_view = true;
    auto in_process = std::make_shared<InProcess>();
    auto picture = std::make_shared<const video::DecodedPicture>(
        video::RgbaPicture{std::vector<std::uint8_t>(std::size_t(width) * height * 4, 200), width, height});
    in_process->latest_picture = [picture] { return std::pair{core::PicturePtr(picture), std::uint64_t(1)}; };
    in_process->latest_timing = [this] { return timing; };
    in_process->remote_pointer = [this](const std::string& peer, std::uint32_t monitor) {
      return peer == kStudio && monitor == 0 ? live_pointer : std::nullopt;
    };
    AppParts parts;
    parts.tray = std::make_unique<tray::FakeTrayHost>(std::make_shared<tray::FakeTrayHost::Log>());
    parts.opener = std::make_unique<ui::FakeOpener>();
    parts.picker = std::make_unique<ui::FakePicker>();
    app = std::make_unique<App>(core, in_process, std::move(parts));
    setenv("SKERRIVALE_WATCH", "Studio", 1);  // read by the App's frames
  }
  ~InProcessWatch() { unsetenv("SKERRIVALE_WATCH"); }
  void publish() { core::publish_view(*core, std::make_shared<const ui::View>(ui::clone_view(view))); }
  void frame(double step = 1.0 / 60) {
    gui::Frame f;
    f.inner_size = {1000, 680};
    f.pixels_per_point = 1;
    f.time = t += step;
    f.focused = true;
    rec.frame([&](ui::Ui& ui) { app->frame(ui, f); });
    while (rx.try_recv()) {
    }
  }
  // The line opens with the half round trip, known here from the start.
  std::string timing_text() const {
    for (const auto& sh : rec.shapes())
      if (sh.kind == ui::Shape::Text && sh.text.starts_with("network ")) return sh.text;
    return "";
  }
};

TEST(WatchedInProcess, TheTimingLineHoldsTheCoresOwnDecodeTimes) {
  InProcessWatch w;
  w.frame();
  w.frame();
  EXPECT_EQ(w.timing_text(), "network 2 ms") << "no decode timed yet";
  w.timing = core::DecodeTiming{std::chrono::steady_clock::now(), 1, 3.f, 5.f};
  w.frame();
  const std::string line = w.timing_text();
  EXPECT_NE(line.find("wait 3 ms \u00B7 decode 5 ms \u00B7 draw "), std::string::npos) << line;
  EXPECT_NE(line.find("total "), std::string::npos) << line;
}

// A picture decoded while the timings were off was not drawn then: switched on,
// the line times only the pictures that come after.
TEST(WatchedInProcess, TheTimingLineLeavesOutAPictureDecodedBeforeItWasOn) {
  InProcessWatch w;
  w.view.config.screen_timings = false;
  w.publish();
  w.timing = core::DecodeTiming{std::chrono::steady_clock::now() - std::chrono::seconds(20), 1, 3.f, 5.f};
  w.frame();
  w.view.config.screen_timings = true;
  w.publish();
  w.frame();
  w.frame();
  EXPECT_EQ(w.timing_text(), "network 2 ms") << "the picture of 20 s ago is not timed";
  w.timing = core::DecodeTiming{std::chrono::steady_clock::now(), 2, 3.f, 5.f};
  w.frame();
  const std::string line = w.timing_text();
  EXPECT_NE(line.find("wait 3 ms \u00B7 decode 5 ms \u00B7 draw "), std::string::npos) << line;
  EXPECT_EQ(line.find("draw 20"), std::string::npos) << line;
}

// Beside its core the window reads the other computer's pointer live, not from
// the View, which may still hold an older place.
TEST(WatchedInProcess, TheOtherComputersPointerIsTheCoresLiveOne) {
  InProcessWatch w;
  w.view.status.watching->pointer = Point{0, 0};
  w.publish();
  w.live_pointer = std::pair{160.0, 60.0};
  w.frame();
  w.frame();
  std::optional<ui::Rect> picture;
  std::vector<ui::Vec2> tips;
  for (const auto& sh : w.rec.shapes()) {
    if (sh.kind == ui::Shape::Image && sh.text.starts_with("watched-screen")) picture = sh.rect;
    if (sh.color == ui::kWhite && sh.points.size() == 3) tips.push_back(sh.points[0]);  // the arrow's head
  }
  ASSERT_TRUE(picture);
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_NEAR(tips[0].x, picture->min.x + picture->width() / 2, 0.01);
  EXPECT_NEAR(tips[0].y, picture->min.y + picture->height() / 4, 0.01);
  w.live_pointer.reset();
  w.frame();
  for (const auto& sh : w.rec.shapes())
    EXPECT_FALSE(sh.color == ui::kWhite && sh.points.size() == 3)
        << "no pointer while the core has none on that screen";
}

TEST(WatchedInProcess, TheDropDownSaysWhyAWayCannotBeTaken) {
  InProcessWatch w;
  // Reached only through the meeting point, and unable to make screens.
  w.view.status.connected[kStudio] = ui::Link{3, false, std::nullopt, false};
  w.publish();
  w.frame();
  w.frame();
  ASSERT_TRUE(w.rec.click("Mirror     "));
  w.frame();
  const ui::ItemRecord* mirror = w.rec.find("Mirror", ui::ItemKind::Button);
  const ui::ItemRecord* extend = w.rec.find("Extend", ui::ItemKind::Button);
  ASSERT_TRUE(mirror && extend);
  EXPECT_FALSE(mirror->enabled);
  EXPECT_EQ(mirror->hover_text, "That computer only sends its screen over a direct connection.");
  EXPECT_FALSE(extend->enabled);
  EXPECT_EQ(extend->hover_text, "That computer cannot make a new screen.");
  // Resting on a disabled way shows its reason.
  ASSERT_TRUE(w.rec.hover("Extend"));
  w.frame();
  w.rec.advance(0.6);  // the toolkit's clock
  w.frame();
  const ui::ItemRecord* tip = w.rec.find("That computer cannot make a new screen.", ui::ItemKind::Tooltip);
  EXPECT_TRUE(tip) << "no tooltip drawn over the disabled Extend";
}

// Under the drop-down's grid, the size and rate of what comes, and the bit rate once the sender tells it.
TEST(WatchedInProcess, TheDropDownsCaptionSaysWhatComes) {
  InProcessWatch w;
  w.frame();
  w.frame();
  ASSERT_TRUE(w.rec.click("Mirror     "));
  w.frame();
  EXPECT_TRUE(w.rec.find("320\u00D7240 \u00B7 30 fps", ui::ItemKind::Label));
  w.view.status.watching->source = ui::SourceTiming{std::nullopt, std::nullopt, 2450, 30};
  w.publish();
  w.frame();
  EXPECT_TRUE(w.rec.find("320\u00D7240 \u00B7 30 fps \u00B7 2.5 Mbit/s", ui::ItemKind::Label));
}

// The way shown while the core works on one asked for: its own record, not the window's.
TEST(WatchedInProcess, TheWayAskedForIsTheCoresRecord) {
  struct Case {
    bool extended, driven, mirror_asked;
    const char* word;
  };
  const Case cases[] = {
      {false, false, false, "Mirror     "},
      {false, true, false, "Extend     "},  // a new screen asked for
      {true, true, true, "Mirror     "},   // the made screen given back
      {true, true, false, "Extend     "},
  };
  for (const Case& c : cases) {
    InProcessWatch w;
    w.view.status.watching->extended = c.extended;
    if (c.driven) w.view.status.driver = kStudio;
    if (c.mirror_asked) w.view.status.mirror_asked = kStudio;
    w.publish();
    w.frame();
    w.frame();
    EXPECT_TRUE(w.rec.find(c.word, ui::ItemKind::Button)) << c.word << " for " << c.extended << c.driven << c.mirror_asked;
  }
}

// A computer without monitors, a phone, still has the drop-down, with only the picture to choose.
TEST(WatchedInProcess, AComputerWithoutMonitorsOffersThePicture) {
  InProcessWatch w;
  w.view.engine.known[kStudio].monitors.clear();
  w.view.engine.peers[kStudio].monitors.clear();
  w.view.rows.front().info->monitors.clear();
  w.publish();
  w.frame();
  w.frame();
  ASSERT_TRUE(w.rec.click("Mirror     "));
  w.frame();
  EXPECT_TRUE(w.rec.find("Picture", ui::ItemKind::Label));
  EXPECT_FALSE(w.rec.find("Show", ui::ItemKind::Label));
}

TEST(WatchedInProcess, TheExtendedScreenItselfIsNoScreenToPick) {
  InProcessWatch w;
  std::vector<Monitor> three;
  for (const char* name : {"A", "B", "C"}) three.push_back(Monitor{name, {0, 0, 320, 240}, true, std::nullopt, 1.0f, std::nullopt});
  w.view.engine.known[kStudio].monitors = three;
  w.view.engine.peers[kStudio].monitors = three;
  w.view.rows.front().info->monitors = three;
  w.view.status.watching->monitor = 2;  // the screen this computer added
  w.view.status.watching->extended = true;
  w.publish();
  w.frame();
  w.frame();
  ASSERT_TRUE(w.rec.click("Extend     ") || w.rec.click("Mirror     "));
  w.frame();
  EXPECT_TRUE(w.rec.find("1", ui::ItemKind::Button));
  EXPECT_TRUE(w.rec.find("2", ui::ItemKind::Button));
  EXPECT_FALSE(w.rec.find("3", ui::ItemKind::Button));
}

// The bar's title over Studio's screen.
const std::string kBarTitle = "Studio \u00B7 Screen 1";

// A picture taller than the page, so that no room above it keeps the bar, and no timing line.
struct BarWatch : InProcessWatch {
  BarWatch() : InProcessWatch(240, 320) {
    view.config.screen_timings = false;
    publish();
    frame();
  }
};

TEST(WatchedInProcess, TheBarFadesOutOnTheWindowsClock) {
  BarWatch w;
  const std::string& name = kBarTitle;
  ASSERT_TRUE(w.rec.find(name)) << "the bar shows when watching starts";
  const float solid = w.rec.find(name)->color.a;
  w.frame(2.95);
  ASSERT_TRUE(w.rec.find(name));
  EXPECT_EQ(w.rec.find(name)->color.a, solid) << "still wanted";
  for (float left : {1 - 0.06f / 0.15f, 1 - 0.12f / 0.15f}) {
    w.frame(0.06);
    const ui::ItemRecord* title = w.rec.find(name);
    ASSERT_TRUE(title) << "fading out";
    EXPECT_NEAR(title->color.a, solid * left, 1.0);
  }
  w.frame(0.06);
  EXPECT_FALSE(w.rec.find(name)) << "gone once faded";
}

// A watch the core starts (this computer made a screen for Studio) is a new watch:
// its bar shows for its first seconds, whatever the last watch's bar did.
TEST(WatchedInProcess, AWatchTheCoreStartsShowsItsBarAfresh) {
  BarWatch w;
  const std::string& name = kBarTitle;
  ASSERT_TRUE(w.rec.find(name));
  w.frame(5);
  w.frame();
  ASSERT_FALSE(w.rec.find(name)) << "hidden once the first watch's seconds are over";
  w.view.status.driver_asks = 1;
  w.view.status.driver_asked = kStudio;
  w.view.status.driver = kStudio;
  w.view.status.watching->extended = true;
  w.publish();
  w.frame();
  w.frame();
  EXPECT_TRUE(w.rec.find(name)) << "the new watch's bar";
}

}  // namespace
}  // namespace sk::window
