// Sending a screen end to end on an Xvfb of the test's own: captured, scaled,
// encoded, then decoded and converted back, and compared with what was drawn.

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/annex_b/annex_b.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/video/coding.h"
#include "platform/decode/decode.h"
#include "platform/picture/picture.h"
#include "platform/overlay/overlay.h"
#include "platform/x11/overlay_surface.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace sk::x11 {
namespace {

using namespace std::chrono_literals;

// Colours as 0xRRGGBB, in the order the bars are drawn from left to right. Each channel is either
// 0 or 255, so a swapped or lost channel shows up as a large difference.
constexpr std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                    0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Keeps a copy of each encoded frame with the time it arrived. The sink may run on another thread
// than the test's, so the list is touched only under mu. The sink holds a bare pointer to this
// object, which must therefore outlive the session.
struct Frames {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<video::EncodedFrame, Instant>> list;
  FrameSink sink() {
    return [this](const video::EncodedFrame& f) {
      std::lock_guard lock(mu);
      list.emplace_back(f, MonoClock::now());
      cv.notify_all();
    };
  }
  // Waits until more than n frames came; false after the limit.
  bool wait_beyond(std::size_t n, Duration limit) {
    std::unique_lock lock(mu);
    // The test is on the total count, not on a new notification, so a frame that came before the
    // wait began satisfies it at once.
    return cv.wait_for(lock, limit, [&] { return list.size() > n; });
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return list.size();
  }
};

// A connection separate from the platform's, so drawing reaches the capture as another
// application's would. A failed open leaves d null, and the tests assert on that before drawing.
struct Client {
  Display* d = nullptr;
  explicit Client(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Client() {
    if (d) XCloseDisplay(d);
  }
  void fill(int x, int y, int w, int h, std::uint32_t rgb) {
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XSetForeground(d, gc, rgb);
    XFillRectangle(d, DefaultRootWindow(d), gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(d, gc);
    // The round trip makes the server carry out the drawing before fill returns; otherwise the
    // requests could still sit in Xlib's buffer.
    XSync(d, False);
  }
};

std::array<int, 3> pixel(std::span<const std::uint8_t> rgba, std::uint32_t w, int x, int y) {
  // Rows follow each other without padding, four bytes a pixel: x 120, y 540 at width 1920 starts
  // at byte (540 * 1920 + 120) * 4 = 4147680. Nothing checks the bounds here, so callers check the
  // picture's size first.
  const std::uint8_t* p = rgba.data() + (std::size_t(y) * w + std::size_t(x)) * 4;
  return {p[0], p[1], p[2]};
}

// Splits 0xRRGGBB into red, green and blue: 0xFFFF00 gives 255, 255, 0.
std::array<int, 3> channels(std::uint32_t rgb) { return {int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255}; }

// Within the decoder's rounding of the colour.
bool near(std::array<int, 3> got, std::uint32_t rgb) {
  const auto want = channels(rgb);
  // Every channel must be within 4: for a wanted 255, 251 passes and 250 does not.
  for (std::size_t c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > 4) return false;
  return true;
}

void expect_near(std::array<int, 3> got, std::uint32_t rgb, const char* what, int i) {
  const auto want = channels(rgb);
  // These checks are not fatal, so one bad pixel reports all of its wrong channels.
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << what << " " << i << " channel " << c;
}

// Decodes frames in order and answers the last picture as RGBA.
struct Watcher {
  // The decoder carries state from frame to frame, so each frame must be fed once and in the order
  // it was sent.
  std::shared_ptr<video::VideoDecoder> dec;
  std::vector<std::uint8_t> last;
  Result<void> feed(const video::EncodedFrame& f) {
    SK_TRY(auto pics, dec->feed(f.data));
    // One frame may yield no picture or several. With none, last keeps the previous picture.
    for (const auto& p : pics) {
      const picture::PictureBytes b = picture::convert_parallel(p);
      last.assign(b.bytes().begin(), b.bytes().end());
    }
    return {};
  }
};

TEST(X11Capture, SendsWhatIsOnTheScreen) {
  auto server = testing::Xvfb::start({{"1920x1080x24"}});
  if (!server.ok()) GTEST_SKIP() << "no Xvfb here: " << server.error().to_string();
  Client client(server->display());
  ASSERT_NE(client.d, nullptr);
  // Eight bars of 240 pixels fill the 1920 exactly. They are drawn before the capture starts, so
  // its first frame already holds them.
  for (int i = 0; i < 8; ++i) client.fill(i * 240, 0, 240, 1080, kBars[i]);

  std::vector<std::string> lines;
  std::mutex lines_mu;
  log::set_filter("info");
  log::set_writer([&](std::string_view l) {
    std::lock_guard lock(lines_mu);
    lines.emplace_back(l);
  });
  auto platform = X11Platform::open({server->display(), nullptr});
  ASSERT_TRUE(platform.ok()) << platform.error().to_string();
  EXPECT_FALSE((*platform)->capture_support());
  EXPECT_EQ((*platform)->sendable_codecs(), (std::vector<std::string>{"h264"}));
  Frames frames;
  auto session = (*platform)->start_screen_capture(0, {1920, 1080, 30, 100}, "h264", frames.sink());
  ASSERT_TRUE(session.ok()) << session.error().to_string();

  auto dec = (*platform)->choose_decoder(1920, 1080, "h264");
  ASSERT_TRUE(dec.ok());
  Watcher w{*dec, {}};
  ASSERT_TRUE(frames.wait_beyond(0, 5s));
  {
    std::lock_guard lock(lines_mu);
    bool found = false;
    for (const auto& l : lines)
      found |= l.find(" at 1920x1080 30fps with libx264") != std::string::npos &&
               l.find("capturing ") != std::string::npos;
    EXPECT_TRUE(found);
  }
  log::set_writer(nullptr);
  log::set_filter("");
  {
    std::lock_guard lock(frames.mu);
    // The reference points into the list, which may move its elements when it grows, so the lock
    // is held while it is in use.
    const video::EncodedFrame& first = frames.list[0].first;
    EXPECT_TRUE(first.keyframe);
    // The low five bits of an H.264 NAL header are its type. A stream can be decoded from its
    // start only if the sequence (7) and picture (8) parameter sets come first; the third unit
    // leaves room for the picture itself.
    const std::vector<std::uint8_t> types = annex_b::nal_headers(first.data);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0] & 0x1F, 7);
    EXPECT_EQ(types[1] & 0x1F, 8);
    ASSERT_TRUE(w.feed(first).ok());
  }
  // Guards the pixel reads below, and fails if the first frame alone gave no picture.
  ASSERT_EQ(w.last.size(), 1920u * 1080 * 4);
  // Samples the middle of each bar, 120 pixels from its edges, where colour blended across a
  // border does not reach.
  for (int i = 0; i < 8; ++i) expect_near(pixel(w.last, 1920, i * 240 + 120, 540), kBars[i], "bar", i);

  // A square drawn later shows. The frames are decoded as they come until one has it: on a
  // busy machine the still screen's refresh can come first, without it.
  std::size_t seen = 1;
  // Covers x 900 to 1099 and y 400 to 599. Its centre, 1000,500, was in bar 4 (0xFF00FF), so blue
  // has to fall from 255 to 0 there.
  client.fill(900, 400, 200, 200, 0xFF0000);
  const auto give_up = MonoClock::now() + 5s;
  // near is used here because expect_near would record a failure for every picture that is merely
  // too early.
  while (!near(pixel(w.last, 1920, 1000, 500), 0xFF0000) && MonoClock::now() < give_up) {
    if (!frames.wait_beyond(seen, 1s)) continue;
    std::lock_guard lock(frames.mu);
    // seen counts the frames already decoded, so each pass takes up where the last stopped and
    // skips none.
    for (; seen < frames.list.size(); ++seen) ASSERT_TRUE(w.feed(frames.list[seen].first).ok());
  }
  // Reached on a match or on the time limit; in the second case this reports the channels that
  // were wrong.
  expect_near(pixel(w.last, 1920, 1000, 500), 0xFF0000, "square", 0);
  expect_near(pixel(w.last, 1920, 120, 500), kBars[0], "bar", 0);

  // A still screen: one refresh keyframe about a second after the last frame, then nothing.
  ASSERT_TRUE(frames.wait_beyond(seen, 3s));
  // Longer than the one-second refresh delay, so a refresh that repeated would add another frame
  // to the count below.
  std::this_thread::sleep_for(1500ms);
  {
    std::lock_guard lock(frames.mu);
    ASSERT_EQ(frames.list.size(), seen + 1);
    const auto& refresh = frames.list.back();
    EXPECT_TRUE(refresh.first.keyframe);
    // Both times were taken in the sink on arrival, so the test's own waits do not stretch the
    // gap.
    const Duration gap = refresh.second - frames.list[seen - 1].second;
    EXPECT_GE(gap, 950ms);
    EXPECT_LT(gap, 2500ms);  // a loaded machine runs late, never early
  }
  EXPECT_FALSE((*session)->failure_text());
}

TEST(X11Capture, AMonitorRemovedOrResizedEndsTheCapture) {
  struct Case {
    int later_width;  // 0: the monitor is removed
    const char* text;
  };
  const Case cases[] = {
      {0, "that screen is no longer connected"},
      {400, "that screen is 400x240 now rather than 320x240, and a screen already being sent cannot "
            "change size"},
  };
  // Each case gets a fresh server, so no monitor is left over from the one before.
  for (const Case& c : cases) {
    auto server = testing::Xvfb::start({{"640x480x24"}});
    if (!server.ok()) GTEST_SKIP() << "no Xvfb here: " << server.error().to_string();
    Client client(server->display());
    ASSERT_NE(client.d, nullptr);
    auto set_monitor = [&](int width) {
      // A monitor with no outputs is just a named rectangle, so the test can make, resize and
      // remove it without any hardware.
      XRRMonitorInfo* m = XRRAllocateMonitor(client.d, 0);
      m->name = XInternAtom(client.d, "SK-LEFT", False);
      m->width = width;
      m->height = 240;
      m->mwidth = 80;
      m->mheight = 60;
      XRRSetMonitor(client.d, DefaultRootWindow(client.d), m);
      XSync(client.d, False);
      XRRFreeMonitors(m);
    };
    set_monitor(320);
    auto platform = X11Platform::open({server->display(), nullptr});
    ASSERT_TRUE(platform.ok());
    const std::vector<Monitor> list = (*platform)->monitors();
    // The list's size stands for not found, which the assertion after the loop catches. The match
    // is by rectangle because the server may list other monitors too.
    std::size_t index = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].rect == RawRect{0, 0, 320, 240}) index = i;
    ASSERT_LT(index, list.size()) << "the server did not take the monitor";
    Frames frames;
    auto session = (*platform)->start_screen_capture(index, {320, 240, 30, 100}, "h264", frames.sink());
    ASSERT_TRUE(session.ok()) << session.error().to_string();
    ASSERT_TRUE(frames.wait_beyond(0, 5s));
    if (c.later_width == 0) {
      XRRDeleteMonitor(client.d, DefaultRootWindow(client.d), XInternAtom(client.d, "SK-LEFT", False));
      XSync(client.d, False);
    } else {
      // The server keeps a monitor set again under its name, so it is replaced in one grab.
      XGrabServer(client.d);
      XRRDeleteMonitor(client.d, DefaultRootWindow(client.d), XInternAtom(client.d, "SK-LEFT", False));
      set_monitor(c.later_width);
      XUngrabServer(client.d);
      // Pushes the ungrab out of Xlib's buffer; the loop below makes no X calls on this
      // connection, so the server could otherwise stay grabbed.
      XSync(client.d, False);
    }
    const Instant until = MonoClock::now() + 5s;
    while (!(*session)->failure_text() && MonoClock::now() < until) std::this_thread::sleep_for(10ms);
    // If the wait ran out, the text is still empty and this comparison fails.
    EXPECT_EQ((*session)->failure_text(), std::optional<std::string>(c.text));
  }
}

}  // namespace
}  // namespace sk::x11

namespace sk::x11 {
namespace {

TEST(X11Overlay, ShowsOnlyTheRoundDot) {
  auto server = testing::Xvfb::start({{"640x480x24"}});
  if (!server.ok()) GTEST_SKIP() << "no Xvfb here: " << server.error().to_string();
  Client client(server->display());
  ASSERT_NE(client.d, nullptr);
  auto o = overlay_options(server->display());
  o.install_panic_hook = false;
  // An empty action, so that nothing in the test can lock the machine it runs on.
  o.lock_computer = [] {};
  overlay::Overlay ov(std::move(o));
  EXPECT_FALSE(ov.hides_from_capture());
  EXPECT_FALSE(ov.curtain_lease("Desk"));
  EXPECT_FALSE(ov.curtain_is_up());
  ov.set_laser({true, 200, 100});
  while (!ov.thread_started()) std::this_thread::sleep_for(1ms);
  ov.settle();
  // Reads one pixel of the root window, which takes in the windows shown on top of it, and keeps
  // the low 24 bits, the colour.
  auto colour = [&](int x, int y) {
    XSync(client.d, False);
    XImage* img = XGetImage(client.d, DefaultRootWindow(client.d), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p & 0xFFFFFF;
  };
  EXPECT_EQ(colour(200, 100), 0xF02800u);
  // This point is 12 pixels left of and 12 above the centre, about 17 away in a straight line.
  EXPECT_NE(colour(188, 88), 0xF02800u);  // the corner of the square is cut away
  ov.set_laser({false, 0, 0});
  ov.settle();
  EXPECT_NE(colour(200, 100), 0xF02800u);
  ov.curtain_lease(std::nullopt);
}

}  // namespace
}  // namespace sk::x11
