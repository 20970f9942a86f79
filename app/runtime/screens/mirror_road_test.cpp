// One computer watching another's screen, both running for real in this process:
// each on an X11 server of its own, connected over QUIC on loopback. The watched
// computer shows colour bars; the watcher's newest picture must show them too.

#include <gtest/gtest.h>

#include <array>
#include <variant>
#include <mutex>

#include "app/ipc/request.h"
#include "app/runtime/loopback_testing.h"
#include "app/runtime/screens/watch_decoder.h"
#include "core/base/log.h"
#include "platform/overlay/overlay.h"
#include "platform/picture/picture.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

#include <X11/Xlib.h>

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr std::uint32_t kBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                    0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Records what the overlay asks of its windows, and keeps them out of any capture.
struct RecordingSurface final : overlay::Surface {
  struct Log {
    std::mutex mu;
    std::vector<std::string> calls;
    void add(std::string c) {
      std::lock_guard lock(mu);
      calls.push_back(std::move(c));
    }
  };
  explicit RecordingSurface(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool can_exclude_from_capture() const override { return true; }
  std::vector<RawRect> monitors() override { return {RawRect{0, 0, 1920, 1080}}; }
  std::optional<overlay::WindowId> make_window(const RawRect&) override {
    log_->add("make");
    return next_++;
  }
  bool exclude_from_capture(overlay::WindowId) override { return true; }
  void destroy_window(overlay::WindowId) override { log_->add("destroy"); }
  void set_alpha(overlay::WindowId, std::uint8_t) override {}
  void repaint(overlay::WindowId, bool, const std::optional<overlay::CurtainLabel>& label) override {
    log_->add(label ? "paint " + label->line1 : "paint");
  }
  void raise(overlay::WindowId) override {}
  std::optional<overlay::WindowId> make_dot() override { return next_++; }
  bool exclude_dot(overlay::WindowId) override { return true; }
  void place_dot(overlay::WindowId, std::int32_t, std::int32_t) override {}
  void hide_dot(overlay::WindowId) override {}

 private:
  std::shared_ptr<Log> log_;
  overlay::WindowId next_ = 1;
};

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

Result<PlatformPtr> x11_platform(const std::string& display) {
  // Each computer with callback slots of its own, as two processes would have.
  SK_TRY(auto p, x11::X11Platform::open({display, std::make_shared<platform::CallbackSlots>()}));
  return PlatformPtr(std::move(p));
}

std::shared_ptr<RecordingSurface::Log> record_the_overlay() {
  auto log = std::make_shared<RecordingSurface::Log>();
  overlay::OverlayOptions o;
  o.make_surface = [log]() -> std::unique_ptr<overlay::Surface> { return std::make_unique<RecordingSurface>(log); };
  o.lock_computer = [log] { log->add("lock"); };
  o.install_panic_hook = false;
  o.surface_excludes = true;
  overlay::set_process_overlay_options(std::move(o));
  return log;
}

TEST(MirrorRoad, BarsOnOneComputerShowInTheOtherComputersPicture) {
  auto server_a = x11::testing::Xvfb::start({{"1920x1080x24"}});
  if (!server_a.ok()) GTEST_SKIP() << "no Xvfb here: " << server_a.error().to_string();
  auto server_b = x11::testing::Xvfb::start({{"1280x720x24"}});
  if (!server_b.ok()) GTEST_SKIP() << "no second Xvfb here: " << server_b.error().to_string();
  Painter painter(server_a->display());
  ASSERT_NE(painter.d, nullptr);
  painter.bars(1920, 1080);
  (void)record_the_overlay();

  auto platform_a = x11_platform(server_a->display());
  ASSERT_TRUE(platform_a.ok()) << platform_a.error().to_string();
  auto platform_b = x11_platform(server_b->display());
  ASSERT_TRUE(platform_b.ok()) << platform_b.error().to_string();

  log::Capture logs("info");
  testing::LoopbackPair pair(*platform_a, *platform_b);
  ASSERT_TRUE(pair.connect());
  Runtime& b = *pair.b->rt;
  // B knows A's screens once A's record says it shares them.
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(b.engine_mu);
        auto it = b.engine.peers.find(pair.a->id());
        return it != b.engine.peers.end() && it->second.mirroring && !it->second.monitors.empty();
      },
      20s));

  apply_request(b, ipc::req::Watch{pair.a->id(), 0});
  // The watch ends before the runtimes do, whichever way the test ends.
  struct Unwatch {
    Runtime& rt;
    ~Unwatch() { apply_request(rt, ipc::req::StopWatching{}); }
  } unwatch{b};
  ASSERT_TRUE(eventually([&] { return logs.contains("mirroring screen 0 to Bravo at 1280x720 60fps as h264"); }, 20s))
      << "A never started the stream; the watch error is "
      << snapshot_view(b).watch_error.value_or("none");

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

}  // namespace
}  // namespace sk::runtime
