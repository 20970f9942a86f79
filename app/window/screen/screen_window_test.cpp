// A watched screen in a window of its own, on the real renderer over a pipe to
// sk-fake-core: SKERRIVALE_WATCH starts the watch, the window opens titled and
// shaped after the screen, keeps its place once it rests, and closing it stops
// watching. It has no system frame: its left edge and its bar ask the window
// manager to resize and to move it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "app/ui/recording.h"
#include "app/window/run.h"
#include "app/window/app.h"
#include "app/window/fake_core_run.h"
#include "app/window/test_views.h"
#include "core/view/view.h"
#include "platform/x11/testing/gl_desktop.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace sk::window {
namespace {

const std::string kStudio = "ssssssssssssssssssssss";

std::string view_line() {
  ui::View v = testing::studio_view(kStudio, 1920, 1080);
  v.config.watch_window = true;
  std::string out;
  ui::serialize_view(v, out);
  return out;
}

// _NET_WM_NAME, else WM_NAME (which SDL fills with the same UTF-8 here).
std::string utf8_title(::Display* x, ::Window w) {
  Atom name = XInternAtom(x, "_NET_WM_NAME", False), utf8 = XInternAtom(x, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  if (out.empty()) {
    char* plain = nullptr;
    if (XFetchName(x, w, &plain) && plain) out = plain;
    if (plain) XFree(plain);
  }
  return out;
}

// The top-level window with this title; 0 when none.
::Window find_window(::Display* x, const std::string& title) {
  ::Window root = DefaultRootWindow(x), parent = 0, *kids = nullptr;
  unsigned n = 0;
  ::Window found = 0;
  if (XQueryTree(x, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i)
      if (utf8_title(x, kids[i]) == title) found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

// Whether the window asks the window manager for no frame.
bool undecorated(::Display* x, ::Window w) {
  Atom hints = XInternAtom(x, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool none = false;
  if (XGetWindowProperty(x, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data && format == 32 && n >= 3) {
    const long* v = reinterpret_cast<const long*>(data);
    none = (v[0] & 2) && v[2] == 0;  // decorations given, and none of them
  }
  if (data) XFree(data);
  return none;
}

// Draws again soon; after 40 seconds ends the run, saying at which step it stood.
bool gave_up(gui::Frame& f, int step, std::string& failure) {
  f.repaint_after(0.05);
  if (f.time <= 40) return false;
  failure = "timed out at step " + std::to_string(step);
  f.close();
  return true;
}

struct Outcome {
  std::string failure;
  int width = 0, height = 0;
  bool undecorated = false;
  std::vector<long> moveresize;  // the directions asked of the window manager, in order
};

// Watches from the main window: finds the screen window, then closes it as a
// person would, through the window manager's close message.
class Watcher : public gui::Content {
 public:
  Watcher(std::unique_ptr<App> app, ::Display* x, const testing::FakeCoreRun* core, Outcome* out)
      : app_(std::move(app)), x_(x), core_(core), out_(out) {}

  void frame(ui::Ui& ui, gui::Frame& f) override {
    app_->frame(ui, f);
    if (gave_up(f, step_, out_->failure)) return;
    if (step_ == 0) {
      screen_ = find_window(x_, "Studio \u2014 Screen 1");
      if (!screen_) return;
      XWindowAttributes a{};
      XGetWindowAttributes(x_, screen_, &a);
      out_->width = a.width;
      out_->height = a.height;
      out_->undecorated = undecorated(x_, screen_);
      ::Window child = 0;
      XTranslateCoordinates(x_, screen_, DefaultRootWindow(x_), 0, 0, &at_x_, &at_y_, &child);
      // No window manager runs here: the asks to move or resize arrive at the
      // root, where this connection listens for them.
      moveresize_ = XInternAtom(x_, "_NET_WM_MOVERESIZE", False);
      XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
      found_at_ = f.time;
      ++step_;
      return;
    }
    if (step_ == 1 || step_ == 2) {
      take_moveresize();
      if (out_->moveresize.size() >= std::size_t(step_)) {
        ++step_;
        found_at_ = f.time;
        return;
      }
      if (f.time - pressed_at_ < 0.5) return;
      // First the left edge half-way down, then the bar's own background.
      int px = step_ == 1 ? 2 : 14, py = step_ == 1 ? out_->height / 2 : 14;
      XTestFakeMotionEvent(x_, -1, at_x_ + px, at_y_ + py, CurrentTime);
      XTestFakeButtonEvent(x_, 1, True, CurrentTime);
      XTestFakeButtonEvent(x_, 1, False, CurrentTime);
      XFlush(x_);
      pressed_at_ = f.time;
      return;
    }
    if (step_ == 3) {
      if (f.time - found_at_ < 1.6) return;  // resting long enough for its place to be kept
      ::Window w = screen_;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = long(XInternAtom(x_, "WM_DELETE_WINDOW", False));
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(x_, w, False, NoEventMask, &e);
      XFlush(x_);
      ++step_;
      return;
    }
    for (const auto& r : core_->requests())
      if (std::holds_alternative<ipc::req::StopWatching>(r)) {
        f.close();
        return;
      }
  }
  std::uint8_t appearance() override { return app_->appearance(); }

 private:
  void take_moveresize() {
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == moveresize_ && e.xclient.window == screen_)
        out_->moveresize.push_back(e.xclient.data.l[2]);
    }
  }
  std::unique_ptr<App> app_;
  ::Display* x_;
  const testing::FakeCoreRun* core_;
  Outcome* out_;
  int step_ = 0;
  ::Window screen_ = 0;
  double found_at_ = 0;
  double pressed_at_ = -1;
  int at_x_ = 0, at_y_ = 0;
  Atom moveresize_ = 0;
};

// A desktop of its own, the scripted core showing Studio, the window's handle on
// it and the loop; SKERRIVALE_WATCH starts watching Studio's screen.
struct ScreenWindowOnScreen : ::testing::Test {
  std::optional<x11::testing::GlDesktop> desktop;
  ::Display* x = nullptr;
  std::optional<testing::FakeCoreRun> core;
  core::CoreHandlePtr handle;
  std::unique_ptr<gui::Loop> loop;

  void SetUp() override {
    auto d = x11::testing::GlDesktop::start();
    if (!d) GTEST_SKIP() << "no desktop here: " << d.error().to_string();
    desktop.emplace(std::move(*d));
    x = XOpenDisplay(desktop->display().c_str());
    ASSERT_TRUE(x);
    // A window manager would have made the frame hint's name; SDL only uses one that exists.
    XInternAtom(x, "_MOTIF_WM_HINTS", False);
    XSync(x, False);
    core.emplace(::testing::UnitTest::GetInstance()->current_test_info()->name(), "after 0 " + view_line() + "\n");
    auto h = core->connect(desktop->platform);
    ASSERT_TRUE(h) << h.error().to_string();
    handle = *h;
    auto l = gui::Loop::start(desktop->platform.get());
    ASSERT_TRUE(l);
    loop = std::move(*l);
    setenv("SKERRIVALE_WATCH", "Studio", 1);
  }
  void TearDown() override {
    unsetenv("SKERRIVALE_WATCH");
    loop.reset();
    if (x) XCloseDisplay(x);
  }
  AppParts parts() {
    AppParts p;
    p.loop = loop.get();
    return p;
  }
  // Runs the main window with this content until it closes.
  void run(const std::function<std::unique_ptr<gui::Content>(std::unique_ptr<App>)>& content) {
    auto w = loop->open({}, [&](gui::Window&) { return content(std::make_unique<App>(handle, nullptr, parts())); });
    ASSERT_TRUE(w) << w.error().to_string();
    ASSERT_TRUE(loop->run());
  }
};

TEST_F(ScreenWindowOnScreen, OpensForTheWatchKeepsItsPlaceAndClosingItStops) {
  Outcome outcome;
  run([&](std::unique_ptr<App> app) { return std::make_unique<Watcher>(std::move(app), x, &*core, &outcome); });
  EXPECT_EQ(outcome.failure, "");
  // 75 % of the 1920 x 1200 desktop, shaped 16:9.
  EXPECT_EQ(outcome.width, 1440);
  EXPECT_EQ(outcome.height, 810);
  EXPECT_TRUE(outcome.undecorated) << "the window draws its own frame";
  // The left edge resizes from the left (7); the bar moves the window (8).
  EXPECT_EQ(outcome.moveresize, (std::vector<long>{7, 8}));
  int watches = 0, stops = 0;
  std::optional<WatchPlace> kept;
  for (const auto& r : core->requests()) {
    // The switch starts a watch again once none runs: count up to the stop.
    if (auto* wr = std::get_if<ipc::req::Watch>(&r); wr && !stops) watches += wr->peer == kStudio && wr->monitor == 0;
    stops += std::holds_alternative<ipc::req::StopWatching>(r);
    if (auto* s = std::get_if<ipc::req::SetConfig>(&r))
      if (auto it = s->config->watch_places.find(kStudio + "/0"); it != s->config->watch_places.end()) kept = it->second;
  }
  EXPECT_EQ(watches, 1);
  EXPECT_EQ(stops, 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->w, 1440);
  EXPECT_EQ(kept->h, 810);
  EXPECT_EQ(kept->scale, 1.0f);
}

// The main window drawn on the recording backend, so the test picks the card's
// choice by its text, while the screen window the App opens is a real one.
class RecordedMain : public gui::Content {
 public:
  RecordedMain(std::unique_ptr<App> app, ::Display* x, std::string* failure, int* asks)
      : app_(std::move(app)), x_(x), failure_(failure), asks_(asks) {}

  void frame(ui::Ui&, gui::Frame& f) override {
    rec_.frame([&](ui::Ui& u) { app_->frame(u, f); });
    if (gave_up(f, step_, *failure_)) return;
    if (step_ == 0) {
      screen_ = find_window(x_, "Studio \u2014 Screen 1");
      if (!screen_) return;
      // No window manager runs here: a window's ask to come forward arrives at the root.
      active_ = XInternAtom(x_, "_NET_ACTIVE_WINDOW", False);
      XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
      XSync(x_, False);
      at_ = f.time;
      ++step_;
      return;
    }
    if (step_ == 1) {
      // Whatever asks the first opening made are over.
      if (f.time - at_ < 1) return;
      take_asks();
      *asks_ = 0;
      // The card's Show, for the screen its own window shows already.
      if (!rec_.click("Show")) {
        *failure_ = "the card offers no Show";
        f.close();
        return;
      }
      at_ = f.time;
      ++step_;
      return;
    }
    take_asks();
    if (*asks_ > 0 && f.time - at_ > 0.5) f.close();
  }

 private:
  void take_asks() {
    while (XPending(x_)) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == ClientMessage && e.xclient.message_type == active_ && e.xclient.window == screen_) ++*asks_;
    }
  }
  std::unique_ptr<App> app_;
  ::Display* x_;
  std::string* failure_;
  int* asks_;
  ui::Recorder rec_;
  int step_ = 0;
  ::Window screen_ = 0;
  Atom active_ = 0;
  double at_ = 0;
};

TEST_F(ScreenWindowOnScreen, WatchingTheScreenItShowsOnlyBringsItForward) {
  std::string failure;
  int asks = 0;  // the screen window's asks to come forward, since the card's Watch
  run([&](std::unique_ptr<App> app) { return std::make_unique<RecordedMain>(std::move(app), x, &failure, &asks); });
  EXPECT_EQ(failure, "");
  EXPECT_GE(asks, 1) << "the screen window asked to come forward";
  int watches = 0;
  for (const auto& r : core->requests()) watches += std::holds_alternative<ipc::req::Watch>(r);
  EXPECT_EQ(watches, 1) << "the screen it shows is not asked for again";
}

// Moves the keyboard by hand, as no window manager runs here: first to no
// window at all, then to the screen window alone.
class FocusMover : public gui::Content {
 public:
  FocusMover(std::unique_ptr<App> app, ::Display* x, const testing::FakeCoreRun* core, std::string* failure,
             std::size_t* fronts_unfocused)
      : app_(std::move(app)), x_(x), core_(core), failure_(failure), fronts_unfocused_(fronts_unfocused) {}

  void frame(ui::Ui& ui, gui::Frame& f) override {
    app_->frame(ui, f);
    if (gave_up(f, step_, *failure_)) return;
    if (step_ == 0) {
      screen_ = find_window(x_, "Studio \u2014 Screen 1");
      if (!screen_) return;
      XSetInputFocus(x_, None, RevertToNone, CurrentTime);
      XFlush(x_);
      at_ = f.time;
      ++step_;
      return;
    }
    if (step_ == 1) {
      if (f.time - at_ < 1) return;
      if (f.focused) *failure_ = "the main window kept the keyboard";
      *fronts_unfocused_ = fronts();
      XSetInputFocus(x_, screen_, RevertToNone, CurrentTime);
      XFlush(x_);
      at_ = f.time;
      ++step_;
      return;
    }
    if (f.time - at_ > 1) f.close();
  }
  std::uint8_t appearance() override { return app_->appearance(); }

 private:
  std::size_t fronts() const {
    std::size_t n = 0;
    for (const auto& r : core_->requests()) n += std::holds_alternative<ipc::req::WindowInFront>(r);
    return n;
  }
  std::unique_ptr<App> app_;
  ::Display* x_;
  const testing::FakeCoreRun* core_;
  std::string* failure_;
  std::size_t* fronts_unfocused_;
  int step_ = 0;
  ::Window screen_ = 0;
  double at_ = 0;
};

TEST_F(ScreenWindowOnScreen, TheScreenWindowWithTheKeyboardPutsTheWindowInFront) {
  std::string failure;
  std::size_t before = 0;
  run([&](std::unique_ptr<App> app) { return std::make_unique<FocusMover>(std::move(app), x, &*core, &failure, &before); });
  EXPECT_EQ(failure, "");
  std::size_t after = 0;
  for (const auto& r : core->requests()) after += std::holds_alternative<ipc::req::WindowInFront>(r);
  EXPECT_EQ(after, before + 1) << "said once the screen window has the keyboard, with the main window behind";
}

}  // namespace
}  // namespace sk::window
