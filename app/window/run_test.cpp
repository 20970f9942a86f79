/*
 * Tests the window run's free functions directly, then its loop by opening real windows on an X
 * desktop started for each test. The windowed tests share one shape: a Content subclass acts as a
 * small script that moves on a step per frame, plays the part of another X program or pushes SDL
 * events, and closes its own window so that the loop's run returns. What it saw goes into a
 * variable or a Seen struct owned by the test, which outlives the content and is checked
 * afterwards. Scripts that wait on something outside themselves also count frames and close at a
 * limit, so a missing event fails a check instead of hanging the run.
 */
#include "app/window/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "app/ui/theme.h"
#include "platform/x11/testing/gl_desktop.h"

#include <SDL.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace sk::gui {
namespace {

// The separator is a lower-case "x" with a number on both sides, and fractions are allowed.
// Anything else gives the whole default: "1280x" yields 1000 x 680, not 1280 x 680.
TEST(WindowRun, SizeFromTheEnvironment) {
  struct Case {
    const char* value;
    ui::Vec2 size;
  } cases[] = {{"1280x800", {1280, 800}}, {"1280X800", {1000, 680}}, {"1280x", {1000, 680}},
               {"x800", {1000, 680}},     {"800.5x600", {800.5f, 600}}, {nullptr, {1000, 680}}};
  for (const auto& c : cases) EXPECT_EQ(window_size_from(c.value), c.size) << (c.value ? c.value : "unset");
}

// A sign without digits, a minus sign and plain words all fall back to 6 seconds.
TEST(WindowRun, ScreenshotDelayAndFile) {
  EXPECT_EQ(screenshot_delay(nullptr), 6);
  EXPECT_EQ(screenshot_delay("abc"), 6);
  EXPECT_EQ(screenshot_delay("-3"), 6);
  EXPECT_EQ(screenshot_delay("+"), 6);
  EXPECT_EQ(screenshot_delay("+10"), 10);
  EXPECT_EQ(screenshot_delay("10"), 10);
  std::string path = ::testing::TempDir() + "/shot-" + std::to_string(getpid());
  // Two pixels by one row is 2 * 1 * 4 = 8 bytes, so the file is the 4-byte header "2 1\n" and
  // eight bytes of value 7.
  ASSERT_TRUE(write_screenshot(path, {2, 1, std::vector<std::uint8_t>(8, 7)}));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, std::string("2 1\n") + std::string(8, '\7'));
  std::remove(path.c_str());
  // The picture itself is well formed, four bytes for one pixel, so the missing directory is what
  // makes the write fail.
  EXPECT_FALSE(write_screenshot("/nonexistent-dir/x", {1, 1, {0, 0, 0, 0}}));
}

// The order of the two calls matters. The description is kept from the first one, so that call has
// to be the one that goes on to probe for an adapter; the exact keyword afterwards must leave the
// text as it was. An earlier choose_renderer call in the same process would decide the result
// instead.
TEST(WindowRun, RendererIsOpenGlWithTheReason) {
  choose_renderer("GLOW");  // another case of the word still probes
  EXPECT_EQ(renderer_description(), "OpenGL: no Direct3D 12 adapter");
  choose_renderer("glow");
  EXPECT_EQ(renderer_description(), "OpenGL: no Direct3D 12 adapter") << "set once";
}

// A side panel and a screenshot of it, then the window closes itself.
class ShotContent : public Content {
 public:
  std::optional<Screenshot>* out;
  int frames = 0;
  explicit ShotContent(std::optional<Screenshot>* o) : out(o) {}
  // Frame 2 asks for the picture and the next frame carries it, which is when it is handed over
  // and the window closes. Asking for a repaint after 0 seconds keeps the frames coming; otherwise
  // the next could wait for the default of one second.
  void frame(ui::Ui& ui, Frame& f) override {
    // The panel covers x from 0 to 300 over the full height, and the label's area starts at 320,
    // so the pixels the test reads at x = 100 hold nothing but this fill.
    ui.painter().fill_rect({{0, 0}, {300, f.inner_size.y}}, theme::e(1));
    ui.child({{320, 20}, {900, 600}}, [](ui::Ui& c) { c.label("Skerrivale"); });
    if (f.screenshot) {
      *out = std::move(f.screenshot);
      f.close();
      return;
    }
    if (++frames == 2) f.request_screenshot();
    f.repaint_after(0);
  }
  // Fixed to dark, so the panel's colour does not depend on the system's setting.
  std::uint8_t appearance() override { return 2; }
};

// Gives each test a desktop of its own and skips the test where none can start. Inside this
// namespace the plain names Display and Window mean this fixture and the gui's window, so Xlib's
// types are written with a leading "::".
struct Display : ::testing::Test {
  std::optional<x11::testing::GlDesktop> desktop;
  void SetUp() override {
    auto d = x11::testing::GlDesktop::start();
    if (!d) GTEST_SKIP() << "no desktop here: " << d.error().to_string();
    desktop.emplace(std::move(*d));
  }
  // Replaces the whole resource string on the root window, where the monitor scale is looked up.
  // Call it before the loop starts. Closing the connection also sends the request off, so no flush
  // is needed.
  void set_resources(const char* db) {
    ::Display* d = XOpenDisplay(desktop->display().c_str());
    ASSERT_TRUE(d);
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(db), int(std::strlen(db)));
    XCloseDisplay(d);
  }
  // Failures are reported with EXPECT and an empty result, because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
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
  // Runs one window of this title until it closes; `make` gets a connection of
  // the test's own to the display.
  void run_titled(const std::string& title, const std::function<std::unique_ptr<Content>(::Display*)>& make) {
    // Declared before the loop so that it is destroyed after it: contents hold this pointer, and
    // some still use the connection in their destructors.
    std::unique_ptr<::Display, int (*)(::Display*)> d(XOpenDisplay(desktop->display().c_str()), XCloseDisplay);
    // A failed ASSERT leaves this helper but not the test that called it, so callers also check
    // what their content recorded.
    ASSERT_TRUE(d);
    auto loop = Loop::start(desktop->platform.get());
    ASSERT_TRUE(loop);
    WindowOptions o;
    o.title = title;
    auto w = (*loop)->open(o, [&](Window&) { return make(d.get()); });
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_TRUE((*loop)->run());
  }
};

TEST_F(Display, ScreenshotOfTheBackBufferRowsFromTheTop) {
  auto shot = run_once();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1000);
  EXPECT_EQ(shot->height, 680);
  ASSERT_EQ(shot->rgba.size(), 1000u * 680u * 4u);
  auto px = [&](int x, int y) {
    // Four bytes a pixel, rows packed without gaps at the width of 1000 checked above: pixel (100,
    // 600) starts at (600 * 1000 + 100) * 4 = 2400400.
    const std::uint8_t* p = &shot->rgba[(std::size_t(y) * 1000 + std::size_t(x)) * 4];
    return ui::Color{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(100, 600), (ui::Color{21, 24, 30, 255})) << "the dark panel fill low in the side panel";
  EXPECT_EQ(px(100, 5), (ui::Color{21, 24, 30, 255}));
}

// 144 dpi over the usual 96 is a scale of 1.5, so the default 1000 x 680 points become 1500 x 1020
// pixels. The two environment variables are decoys: had either counted, the width would come out
// different.
TEST_F(Display, PixelsPerPointComeFromTheMonitorScaleAlone) {
  set_resources("Xft.dpi:\t144\n");
  setenv("GDK_SCALE", "2", 1);
  setenv("SDL_VIDEO_SCALE", "3", 1);
  auto shot = run_once();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1500);
  EXPECT_EQ(shot->height, 1020);
}

// A panel of one colour and a word; in its second frame a second window opens, draws
// three frames and closes; then the first window pictures itself and closes.
class FirstOfTwo : public Content {
 public:
  static constexpr ui::Color kPanel{200, 60, 40, 255};
  class Second : public Content {
   public:
    explicit Second(bool& gone) : gone_(gone) {}
    // Set on destruction and not when the close is asked for, so the first window starts counting
    // once the second's content is really gone.
    ~Second() override { gone_ = true; }
    void frame(ui::Ui& ui, Frame& f) override {
      ui.painter().fill_rect({{0, 0}, f.inner_size}, theme::e(1));
      ui.label("A window of its own");
      if (++frames_ == 3) f.close();
      f.repaint_after(0);
    }

   private:
    bool& gone_;
    int frames_ = 0;
  };
  FirstOfTwo(Loop& loop, std::optional<Screenshot>& out) : loop_(loop), out_(out) {}
  // The second window is opened in the middle of this window's frame, with drawing both before and
  // after it. That, and the second's later closing, are the moments at which this window's drawing
  // could end up in the wrong context.
  void frame(ui::Ui& ui, Frame& f) override {
    ui.painter().fill_rect({{0, 0}, f.inner_size}, kPanel);
    f.repaint_after(0);
    if (f.screenshot) {
      out_ = std::move(f.screenshot);
      f.close();
      return;
    }
    if (++frames_ == 2) {
      WindowOptions o;
      o.title = "second";
      o.size = {420, 300};
      // The default minimum of 780 x 540 is larger than this window, so it needs a smaller one of
      // its own.
      o.min_size = {420, 300};
      opened_ = bool(loop_.open(o, [&](Window&) { return std::make_unique<Second>(second_gone_); }));
    }
    // Words after the opening, in the frame that opened it.
    ui.label("Skerrivale");
    // A few frames after the second window went, so the first has drawn since.
    if (second_gone_ && ++after_ == 3) f.request_screenshot();
    // Gives up when the second window did not open or the picture never comes. The test then finds
    // no picture and fails.
    if (frames_ > 600 || (frames_ > 2 && !opened_)) f.close();
  }
  std::uint8_t appearance() override { return 2; }

 private:
  Loop& loop_;
  std::optional<Screenshot>& out_;
  bool opened_ = false, second_gone_ = false;
  int frames_ = 0, after_ = 0;
};

TEST_F(Display, AWindowThatClosesLeavesTheOthersDrawing) {
  auto loop = Loop::start(desktop->platform.get());
  ASSERT_TRUE(loop);
  std::optional<Screenshot> shot;
  auto w = (*loop)->open({}, [&](Window&) { return std::make_unique<FirstOfTwo>(**loop, shot); });
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_TRUE((*loop)->run());
  ASSERT_TRUE(shot) << "the first window never pictured itself after the second closed";
  ASSERT_EQ(shot->rgba.size(), std::size_t(shot->width) * std::size_t(shot->height) * 4);
  // The middle row, 500 pixels in. At 1000 x 680 that is (340 * 1000 + 500) * 4 = 1362000.
  const std::uint8_t* p = &shot->rgba[(std::size_t(shot->height / 2) * std::size_t(shot->width) + 500) * 4];
  EXPECT_EQ((ui::Color{p[0], p[1], p[2], p[3]}), FirstOfTwo::kPanel)
      << "what the first window draws after the second closed";
}

// The top-level window of that title; 0 when there is none.
::Window window_titled(::Display* d, const std::string& title) {
  ::Window root = 0, parent = 0, *kids = nullptr, found = 0;
  unsigned n = 0;
  // Looks at the root's direct children, which is enough here because no window manager runs to
  // wrap windows in frames of its own.
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    // A window without a name leaves the pointer null; a name that is returned belongs to the
    // caller and has to be freed.
    if (XFetchName(d, kids[i], &name) && name) {
      if (title == name) found = kids[i];
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// Drags over a window, as another program's drag would send them: a drag of
// text first, then one of files, which then leaves. Each stage waits for the
// window to have taken the last.
class DragOver : public Content {
 public:
  struct Seen {
    bool text_hovered = false;
    std::optional<ui::Vec2> file_point;
    bool left = false;
  };
  DragOver(::Display* d, std::string title, Seen& seen) : d_(d), title_(std::move(title)), seen_(seen) {
    // Never mapped. It exists because drag messages must name a source window.
    source_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~DragOver() override { XDestroyWindow(d_, source_); XFlush(d_); }
  void frame(ui::Ui& ui, Frame& f) override {
    const ui::Input& in = ui.context().input();
    f.repaint_after(0);
    ++frames_;
    // Past this limit the window closes with the later marks in Seen unset, which fails the test.
    if (frames_ > 400) f.close();
    switch (stage_) {
      case 0:
        if (frames_ < 3 || !find_target()) return;
        enter("text/plain");
        position();
        mark_ = frames_;
        stage_ = 1;
        return;
      case 1:
        // Gathers over ten frames whether the text drag ever counted as files. Nothing announces
        // that a drag was ignored, so the script watches for a fixed stretch before moving on.
        seen_.text_hovered |= in.files_hovering;
        if (frames_ - mark_ < 10) return;
        message("XdndLeave", 0, 0, 0);
        enter("text/uri-list");
        position();
        stage_ = 2;
        return;
      case 2:
        // Needs both the hover and a pointer position, since the two need not arrive in the same
        // frame.
        if (!in.files_hovering || !in.pointer) return;
        seen_.file_point = in.pointer;
        message("XdndLeave", 0, 0, 0);
        stage_ = 3;
        return;
      default:
        // Waits for the hover to clear after the leave message; that it clears is what the test
        // checks last.
        if (in.files_hovering) return;
        seen_.left = true;
        f.close();
    }
  }

 private:
  bool find_target() {
    target_ = window_titled(d_, title_);
    return target_ != 0;
  }
  // Sends one drag-and-drop client message straight to the window. Slot 0 carries the source
  // window, as these messages require, and the remaining slots depend on the type. The flush
  // matters because this connection reads nothing that would push its output out.
  void message(const char* type, long l1, long l2, long l3, long l4 = 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target_;
    ev.xclient.message_type = XInternAtom(d_, type, False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(source_);
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d_, target_, False, NoEventMask, &ev);
    XFlush(d_);
  }
  // The top byte of the first value is the protocol version, 5. Its lowest bit stays clear,
  // meaning the types are listed in the message itself: the one given here, then none.
  void enter(const char* type) { message("XdndEnter", 5L << 24, long(XInternAtom(d_, type, False)), 0); }
  // The protocol wants desktop coordinates packed as x in the high 16 bits and y in the low 16.
  // The point (120, 80) inside the window is translated to the root first; for a window at (460,
  // 260) it is sent as 580 << 16 | 340. The window has to turn it back into its own points, which
  // is why the test expects (120, 80).
  void position() {
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(d_, target_, DefaultRootWindow(d_), 120, 80, &rx, &ry, &child);
    message("XdndPosition", 0, (long(rx) << 16) | long(ry), CurrentTime, long(XInternAtom(d_, "XdndActionCopy", False)));
  }

  ::Display* d_;
  std::string title_;
  Seen& seen_;
  ::Window source_ = 0, target_ = 0;
  int frames_ = 0, stage_ = 0, mark_ = 0;
};

TEST_F(Display, FilesDraggedOverTheWindowHoverAtTheDragsPoint) {
  DragOver::Seen seen;
  const std::string title = "drag over " + std::to_string(getpid());
  run_titled(title, [&](::Display* d) { return std::make_unique<DragOver>(d, title, seen); });
  EXPECT_FALSE(seen.text_hovered) << "a drag of text is not files";
  ASSERT_TRUE(seen.file_point);
  EXPECT_EQ(*seen.file_point, (ui::Vec2{120, 80}));
  EXPECT_TRUE(seen.left);
}

// Maximised, as a window manager marks a window it maximised, then shown as the
// tray's Open shows it; no window manager runs here, so the window's asks to
// change its state arrive at the root, where this connection listens.
class ShownMaximised : public Content {
 public:
  struct Seen {
    bool maximised = false;
    bool shown = false;
    int unmaximise_asks = 0;
  };
  ShownMaximised(::Display* d, std::string title, Seen& seen) : d_(d), title_(std::move(title)), seen_(seen) {}
  // Stage 0 marks the window maximised, stage 1 waits until the frame reports it and then shows
  // the window, and stage 2 counts asks to undo it.
  void frame(ui::Ui&, Frame& f) override {
    f.repaint_after(0.02);
    if (++frames_ > 600) f.close();
    if (stage_ == 0) {
      target_ = window_titled(d_, title_);
      if (!target_) return;
      // A window counts as maximised when it has both the vertical and the horizontal state, so
      // both are written at once.
      Atom both[2] = {XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                      XInternAtom(d_, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
      XChangeProperty(d_, target_, XInternAtom(d_, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(both), 2);
      XFlush(d_);
      stage_ = 1;
    } else if (stage_ == 1) {
      if (!f.maximized) return;
      seen_.maximised = true;
      // Asks to a window manager are sent to the root under this mask. Listening starts before
      // show(), which is carried out after the frame, and the sync makes sure the server has
      // registered it by then.
      XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
      XSync(d_, False);
      f.show();
      mark_ = frames_;
      stage_ = 2;
    } else {
      const Atom state = XInternAtom(d_, "_NET_WM_STATE", False);
      // XNextEvent blocks on an empty queue, and this runs on the loop's thread, so pending events
      // are checked for first.
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        // data.l[0] 0: take the named states away.
        if (e.type == ClientMessage && e.xclient.window == target_ && e.xclient.message_type == state &&
            e.xclient.data.l[0] == 0)
          ++seen_.unmaximise_asks;
      }
      // An ask that never comes cannot be waited for, so the script allows 20 frames for one to
      // arrive.
      if (frames_ - mark_ < 20) return;
      seen_.shown = true;
      f.close();
    }
  }

 private:
  int frames_ = 0, stage_ = 0, mark_ = 0;
  ::Display* d_;
  ::Window target_ = 0;
  std::string title_;
  Seen& seen_;
};

TEST_F(Display, ShowingAMaximisedWindowKeepsItMaximised) {
  ShownMaximised::Seen seen;
  const std::string title = "shown maximised " + std::to_string(getpid());
  run_titled(title, [&](::Display* d) { return std::make_unique<ShownMaximised>(d, title, seen); });
  // Zero asks would prove nothing if the window had never been maximised or shown, so those two
  // are required first.
  ASSERT_TRUE(seen.maximised) << "the window took the maximised mark";
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.unmaximise_asks, 0) << "showing it asked to restore its size";
}

// A one-line field that Tab gives the keyboard; then keys each pressed and let go
// before one frame, as quick keys come on a slow frame.
class QuickKeys : public Content {
 public:
  struct Seen {
    std::string text = "abc";
    int submitted = 0;
    bool focused = false;
  };
  QuickKeys(std::vector<SDL_Scancode> keys, Seen& seen) : keys_(std::move(keys)), seen_(seen) {}
  // Tab goes down in frame 3 and up in frame 4 to focus the field. In frame 8 all the test's keys
  // are queued down and up together, so each is already released when the next frame reads its
  // input. The frames up to 20 leave time for them to take effect.
  void frame(ui::Ui& ui, Frame& f) override {
    f.repaint_after(0);
    ui::Response r = ui.text_field("field", seen_.text);
    // The field reports Enter as a click, so adding the flag counts the submissions.
    seen_.submitted += r.clicked;
    seen_.focused |= r.focused;
    ++frames_;
    if (frames_ == 3) key(SDL_KEYDOWN, SDL_SCANCODE_TAB);
    if (frames_ == 4) key(SDL_KEYUP, SDL_SCANCODE_TAB);
    if (frames_ == 8 && r.focused)
      for (SDL_Scancode k : keys_) {
        key(SDL_KEYDOWN, k);
        key(SDL_KEYUP, k);
      }
    if (frames_ == 20) f.close();
  }

 private:
  // Puts a key event in SDL's own queue, so it takes the same road through the loop as a real one.
  // The key symbol is looked up from the scancode, as a real event carries both. SDL copies the
  // event, so the local may go.
  static void key(Uint32 type, SDL_Scancode code) {
    SDL_Event e{};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = SDL_GetKeyFromScancode(code);
    SDL_PushEvent(&e);
  }
  std::vector<SDL_Scancode> keys_;
  Seen& seen_;
  int frames_ = 0;
};

TEST_F(Display, KeysLetGoBeforeTheNextFrameReachTheField) {
  struct Case {
    const char* what;
    std::vector<SDL_Scancode> keys;
    std::string text;
    int submitted;
  } cases[] = {
      {"Enter submits", {SDL_SCANCODE_RETURN}, "abc", 1},
      {"each of two presses counts", {SDL_SCANCODE_END, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_BACKSPACE}, "a", 0},
  };
  // In the second case End puts the caret after "abc" and two Backspaces leave "a"; were the
  // presses merged into one because the key was already up, the text would be "ab".
  for (const Case& c : cases) {
    QuickKeys::Seen seen;
    run_titled("Skerrivale quick keys", [&](::Display*) { return std::make_unique<QuickKeys>(c.keys, seen); });
    ASSERT_TRUE(seen.focused) << c.what << ": Tab never gave the field the keyboard";
    EXPECT_EQ(seen.text, c.text) << c.what;
    EXPECT_EQ(seen.submitted, c.submitted) << c.what;
  }
}

// Where the X server has a top-level window, on the desktop.
struct Placed {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Placed&) const = default;
};
// Lets gtest print a readable place when a comparison fails, such as "1000x680 at 0,0".
std::ostream& operator<<(std::ostream& o, const Placed& p) {
  return o << p.w << "x" << p.h << " at " << p.x << "," << p.y;
}
// The position in the attributes is relative to the parent window, so the corner is translated to
// the root to get a place on the desktop.
Placed placed(::Display* d, ::Window w) {
  XWindowAttributes at{};
  XGetWindowAttributes(d, w, &at);
  int x = 0, y = 0;
  ::Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x, y, at.width, at.height};
}

// Goes full screen and back. With `manager`, the test stands in for a window manager
// that says it puts windows in full screen, and counts the asks that reach the root.
class FullScreenAndBack : public Content {
 public:
  struct Seen {
    std::optional<Placed> before, full, after;
    bool said_full = false, said_back = false;
    int asks = 0;
  };
  FullScreenAndBack(::Display* d, std::string title, bool manager, Seen& seen)
      : d_(d), title_(std::move(title)), seen_(seen) {
    if (!manager) return;
    // A window manager announces itself by a property on the root that names a small window, which
    // carries the same property naming itself. Both are needed for the claim to hold, and the list
    // of supported states then says that full screen is among them. The sync has all this in place
    // before the first frame runs.
    const ::Window root = DefaultRootWindow(d_);
    check_ = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
    for (::Window on : {root, check_})
      XChangeProperty(d_, on, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check_), 1);
    Atom supported[] = {XInternAtom(d_, "_NET_WM_STATE", False), XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False)};
    XChangeProperty(d_, root, XInternAtom(d_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 2);
    XSelectInput(d_, root, SubstructureNotifyMask);
    XSync(d_, False);
  }
  ~FullScreenAndBack() override {
    if (check_) XDestroyWindow(d_, check_);
    XFlush(d_);
  }
  void frame(ui::Ui&, Frame& f) override {
    f.repaint_after(0.02);
    if (++frames_ > 600) f.close();
    // Comes before the stages because the last one closes the window, and the ask to leave full
    // screen has to be counted by then.
    count_asks();
    switch (stage_) {
      case 0:
        target_ = window_titled(d_, title_);
        // Lets a few frames pass so that the place recorded as the one to return to is that of a
        // window already drawing.
        if (!target_ || frames_ < 3) return;
        seen_.before = placed(d_, target_);
        f.set_fullscreen(true);
        stage_ = 1;
        return;
      case 1:
        if (!f.fullscreen) return;
        seen_.said_full = true;
        // Read in the very frame that first says full screen, so a frame that says so before the X
        // server has resized the window is caught.
        seen_.full = placed(d_, target_);
        f.set_fullscreen(false);
        stage_ = 2;
        return;
      default:
        if (f.fullscreen) return;
        seen_.said_back = true;
        seen_.after = placed(d_, target_);
        f.close();
    }
  }

 private:
  // Slot 1 of the message names the state to change. Slot 0, which says add or remove, is not
  // looked at, so going in and coming out count one each.
  void count_asks() {
    const Atom state = XInternAtom(d_, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False);
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == ClientMessage && e.xclient.window == target_ && e.xclient.message_type == state &&
          Atom(e.xclient.data.l[1]) == full)
        ++seen_.asks;
    }
  }
  ::Display* d_;
  std::string title_;
  Seen& seen_;
  ::Window check_ = 0, target_ = 0;
  int frames_ = 0, stage_ = 0;
};

TEST_F(Display, FullScreenCoversTheDisplayAndGivesThePlaceBack) {
  struct Case {
    const char* what;
    bool manager;
  } cases[] = {{"no window manager: the window fills the display itself", false},
               {"a window manager that does full screen is asked", true}};
  // The whole of the test desktop, from its top-left corner.
  const Placed display{0, 0, 1920, 1200};
  for (const Case& c : cases) {
    FullScreenAndBack::Seen seen;
    const std::string title = "full screen " + std::to_string(getpid());
    run_titled(title, [&](::Display* d) { return std::make_unique<FullScreenAndBack>(d, title, c.manager, seen); });
    ASSERT_TRUE(seen.before) << c.what << ": the window never showed";
    ASSERT_TRUE(seen.said_full) << c.what << ": the frame never said full screen";
    ASSERT_TRUE(seen.said_back) << c.what << ": the frame never left full screen";
    if (c.manager) {
      EXPECT_EQ(seen.asks, 2) << c.what << ": once in, once out";
      EXPECT_EQ(*seen.full, *seen.before) << c.what << ": the manager places it, not the window";
    } else {
      EXPECT_EQ(seen.asks, 0) << c.what;
      EXPECT_EQ(*seen.full, display) << c.what << ": where the X server has the window while it says full screen";
    }
    EXPECT_EQ(*seen.after, *seen.before) << c.what << ": its place after full screen";
  }
}

}  // namespace
}  // namespace sk::gui
