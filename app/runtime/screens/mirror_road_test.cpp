// One computer watching another's screen, both running for real in this process:
// each on an X11 server of its own, connected over QUIC on loopback. The watched
// computer shows colour bars; the watcher's newest picture must show them too.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <variant>
#include <mutex>

#include "app/ipc/request.h"
#include "app/runtime/loopback_testing.h"
#include "app/runtime/screens/recording_surface_testing.h"
#include "app/runtime/screens/watch_decoder.h"
#include "core/base/log.h"
#include "platform/overlay/overlay.h"
#include "platform/picture/picture.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                    0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Draws straight onto a server's root window.
struct Painter {
  Display* d = nullptr;
  explicit Painter(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
  ~Painter() {
    if (d) XCloseDisplay(d);
  }
  void bars(int width, int height) {
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    const int w = width / 8;
    for (int i = 0; i < 8; ++i) {
      XSetForeground(d, gc, kBars[i]);
      XFillRectangle(d, DefaultRootWindow(d), gc, i * w, 0, unsigned(w), unsigned(height));
    }
    XFreeGC(d, gc);
    XSync(d, False);
  }
};

Result<std::shared_ptr<x11::X11Platform>> x11_platform(const std::string& display) {
  // Each computer with callback slots of its own, as two processes would have.
  return x11::X11Platform::open({display, std::make_shared<platform::CallbackSlots>()});
}

// The process's overlay draws nothing and keeps out of any capture. It is made once per
// process, so every test shares its book.
std::shared_ptr<testing::SurfaceBook> record_the_overlay() {
  static const std::shared_ptr<testing::SurfaceBook> book = [] {
    auto b = std::make_shared<testing::SurfaceBook>();
    overlay::set_process_overlay_options(testing::recording_overlay(b));
    return b;
  }();
  return book;
}

// A under a 1920x1080 server showing colour bars, B under a 1280x720 one, connected,
// with B watching A's screen 0 once `watch` has said yes.
struct Road {
  std::optional<x11::testing::Xvfb> server_a, server_b;
  std::optional<Painter> painter;
  std::shared_ptr<testing::SurfaceBook> book = record_the_overlay();
  std::shared_ptr<x11::X11Platform> platform_a, platform_b;
  std::unique_ptr<testing::LoopbackPair> pair;
  std::string skipped;  // why this machine cannot run it

  Road() {
    auto a = x11::testing::Xvfb::start({{"1920x1080x24"}});
    if (!a.ok()) {
      skipped = "no Xvfb here: " + a.error().to_string();
      return;
    }
    server_a.emplace(std::move(a).value());
    auto b = x11::testing::Xvfb::start({{"1280x720x24"}});
    if (!b.ok()) {
      skipped = "no second Xvfb here: " + b.error().to_string();
      return;
    }
    server_b.emplace(std::move(b).value());
    painter.emplace(server_a->display());
  }
  ~Road() {
    if (pair) apply_request(*pair->b->rt, ipc::req::StopWatching{});
  }
  Runtime& a_rt() { return *pair->a->rt; }
  Runtime& b_rt() { return *pair->b->rt; }

  // Fails the test at the first step that does not happen.
  void start(const std::function<void(Runtime&)>& before_connect = nullptr) {
    ASSERT_NE(painter->d, nullptr);
    painter->bars(1920, 1080);
    auto pa = x11_platform(server_a->display());
    ASSERT_TRUE(pa.ok()) << pa.error().to_string();
    auto pb = x11_platform(server_b->display());
    ASSERT_TRUE(pb.ok()) << pb.error().to_string();
    platform_a = *pa;
    platform_b = *pb;
    pair = std::make_unique<testing::LoopbackPair>(platform_a, platform_b);
    if (before_connect) before_connect(a_rt());
    ASSERT_TRUE(pair->connect());
    // B knows A's screens once A's record says it shares them.
    ASSERT_TRUE(eventually(
        [&] {
          std::lock_guard lock(b_rt().engine_mu);
          auto it = b_rt().engine.peers.find(pair->a->id());
          return it != b_rt().engine.peers.end() && it->second.mirroring && !it->second.monitors.empty();
        },
        20s));
  }
  void watch(log::Capture& logs) {
    apply_request(b_rt(), ipc::req::Watch{pair->a->id(), 0});
    ASSERT_TRUE(eventually([&] { return logs.contains("mirroring screen 0 to Bravo at 1280x720 60fps as h264"); }, 20s))
        << "A never started the stream; the watch error is " << snapshot_view(b_rt()).watch_error.value_or("none");
  }
};

TEST(MirrorRoad, BarsOnOneComputerShowInTheOtherComputersPicture) {
  Road road;
  if (!road.skipped.empty()) GTEST_SKIP() << road.skipped;
  log::Capture logs("info");
  ASSERT_NO_FATAL_FAILURE(road.start());
  ASSERT_NO_FATAL_FAILURE(road.watch(logs));
  Runtime& b = road.b_rt();

  // Frames keep coming until one decodes into a picture of the bars.
  std::array<std::array<int, 3>, 8> seen{};
  auto shows_bars = [&] {
    auto [pic, count] = watching::latest_picture(b);
    if (!pic) return false;
    const auto size = std::visit([](const auto& p) { return std::make_pair(p.width, p.height); }, *pic);
    if (size != std::make_pair(1280u, 720u)) return false;
    const picture::PictureBytes rgba = picture::convert_parallel(*pic);
    bool near = true;
    for (std::size_t i = 0; i < 8; ++i) {
      const std::uint8_t* p = rgba.bytes().data() + (std::size_t(360) * 1280 + i * 160 + 80) * 4;
      const int want[3] = {int(kBars[i] >> 16) & 255, int(kBars[i] >> 8) & 255, int(kBars[i]) & 255};
      for (std::size_t c = 0; c < 3; ++c) {
        seen[i][c] = p[c];
        near &= std::abs(int(p[c]) - want[c]) <= 4;
      }
    }
    return near;
  };
  const bool bars = eventually(shows_bars, 20s);
  for (std::size_t i = 0; i < 8 && !bars; ++i)
    ADD_FAILURE() << "bar " << i << " reads " << seen[i][0] << "," << seen[i][1] << "," << seen[i][2];
  EXPECT_TRUE(bars);
}

// B asks A's screens blacked out while it watches them: A's curtain names B, A's
// pointer stays where it is, B is told; once B stops watching, the curtain holds
// for five seconds more, then comes down and A locks.
TEST(MirrorRoad, AWatchersBlackOutHoldsUntilFiveSecondsAfterTheWatchEnds) {
  Road road;
  if (!road.skipped.empty()) GTEST_SKIP() << road.skipped;
  log::Capture logs("info");
  std::atomic<int> locks{0};
  ASSERT_NO_FATAL_FAILURE(road.start([&](Runtime& a) {
    a.features.lock_computer = [&locks] { ++locks; };
    save_and_apply_settings(a, [](Config& c) { c.allow_blackout = true; });
  }));
  Runtime& a = road.a_rt();
  Runtime& b = road.b_rt();
  // B hears that A's screens can be blacked out.
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(b.engine_mu);
        auto it = b.engine.peers.find(road.pair->a->id());
        return it != b.engine.peers.end() && it->second.privacy;
      },
      20s))
      << "A never said its screens can be blacked out";
  ASSERT_NO_FATAL_FAILURE(road.watch(logs));

  apply_request(b, ipc::req::BlackOut{true});
  ASSERT_TRUE(eventually([&] { return road.book->line1() == "In use from Bravo"; }, 20s))
      << "A's curtain reads " << road.book->line1().value_or("nothing");
  EXPECT_TRUE(eventually([&] { return snapshot_view(a).curtain == std::vector<std::string>{"Bravo"}; }));
  EXPECT_TRUE(eventually([&] {
    auto v = snapshot_view(b);
    return v.watching && v.watching->blackout;
  }));

  // A's own pointer does not move while it is blacked out.
  Display* d = road.painter->d;
  auto pointer = [d] {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    return std::make_pair(x, y);
  };
  // The hooks' thread parks the pointer a moment after the black-out asks it to:
  // a motion before that is no motion of a blacked-out computer.
  road.platform_a->settle();
  const auto before = pointer();
  XTestFakeRelativeMotionEvent(d, 30, -10, CurrentTime);
  XSync(d, False);
  road.platform_a->settle();
  EXPECT_EQ(pointer(), before);
  EXPECT_EQ(locks.load(), 0);

  const auto stopped = std::chrono::steady_clock::now();
  apply_request(b, ipc::req::StopWatching{});
  ASSERT_TRUE(eventually([&] { return !overlay::process_overlay().curtain_is_up() && locks.load() == 1; }, 30s))
      << "the curtain is " << (overlay::process_overlay().curtain_is_up() ? "still up" : "down") << " after "
      << locks.load() << " locks";
  // A hears of the end after B has sent it, so its five seconds start later still.
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 4'999ms);
  EXPECT_TRUE(eventually([&] { return snapshot_view(a).curtain.empty(); }));
  EXPECT_EQ(locks.load(), 1);
}

}  // namespace
}  // namespace sk::runtime
