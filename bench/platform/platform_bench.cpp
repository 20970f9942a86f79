// The X11 layer's two input paths under an Xvfb of its own:
//   capture: another client's XTest motion until the input callback runs, with the
//            pointer at home and with it away (parked);
//   inject:  Platform::inject until the server has moved the pointer (a window
//            of another client is told so).
// Each iteration is one sample; median and p99 are reported in microseconds, beside
// a plain round trip to the same server as the yardstick.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"
#include "bench/smoke.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Rig {
  Rig() {
    auto s = sk::x11::testing::Xvfb::start({{"1600x900x24"}});
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
      std::abort();
    }
    server.emplace(std::move(*s));
    other = XOpenDisplay(server->display().c_str());
    auto p = sk::x11::X11Platform::open({server->display(), nullptr});
    if (!p) std::abort();
    platform = *p;
    auto started = platform->start_input_hooks([this](const sk::CapturedInput&) {
      called_at.store(now_ns(), std::memory_order_release);
      return sk::InputAnswer::Pass;
    });
    if (!started.ok()) std::abort();
    platform->warp_cursor(800, 450);
    platform->settle();
  }
  ~Rig() {
    platform.reset();
    XCloseDisplay(other);
  }

  std::optional<sk::x11::testing::Xvfb> server;
  Display* other = nullptr;
  std::shared_ptr<sk::x11::X11Platform> platform;
  std::atomic<std::int64_t> called_at{0};
};

Rig& rig() {
  static Rig r;
  return r;
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// The yardstick: one round trip of a plain client to the same server.
void BM_RoundTrip(benchmark::State& state) {
  Rig& r = rig();
  std::vector<double> us;
  for (auto _ : state) {
    const std::int64_t start = now_ns();
    XSync(r.other, False);
    const double elapsed = double(now_ns() - start) / 1e3;
    us.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  report(state, us);
}
BENCHMARK(BM_RoundTrip)->UseManualTime()->Iterations(sk::bench::iterations(3000));

void capture_from_another_client(benchmark::State& state, bool away) {
  Rig& r = rig();
  r.platform->set_pointer_away(away);
  r.platform->settle();
  std::vector<double> us;
  int step = 1;
  for (auto _ : state) {
    const std::int64_t before = r.called_at.load(std::memory_order_acquire);
    const std::int64_t start = now_ns();
    XTestFakeRelativeMotionEvent(r.other, step, 0, CurrentTime);
    XFlush(r.other);
    std::int64_t at;
    while ((at = r.called_at.load(std::memory_order_acquire)) == before) {
    }
    const double elapsed = double(at - start) / 1e3;
    us.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
    step = -step;
  }
  r.platform->set_pointer_away(false);
  r.platform->settle();
  report(state, us);
}

void BM_CaptureFromAnotherClient(benchmark::State& state) { capture_from_another_client(state, false); }
BENCHMARK(BM_CaptureFromAnotherClient)->UseManualTime()->Iterations(sk::bench::iterations(3000));

// Away, the pointer's place is known: the motion goes out without asking the server.
void BM_CaptureWhileAway(benchmark::State& state) { capture_from_another_client(state, true); }
BENCHMARK(BM_CaptureWhileAway)->UseManualTime()->Iterations(sk::bench::iterations(3000));

void BM_InjectUntilThePointerMoved(benchmark::State& state) {
  Rig& r = rig();
  // A window of another client over the whole screen learns of every pointer move.
  XSetWindowAttributes a{};
  a.event_mask = PointerMotionMask;
  a.override_redirect = True;
  const Window w = XCreateWindow(r.other, DefaultRootWindow(r.other), 0, 0, 1600, 900, 0,
                                 CopyFromParent, InputOnly, CopyFromParent,
                                 CWEventMask | CWOverrideRedirect, &a);
  XMapRaised(r.other, w);
  XSync(r.other, True);
  std::vector<double> us;
  double x = 700;
  for (auto _ : state) {
    x = x == 700 ? 900 : 700;
    const std::int64_t start = now_ns();
    r.platform->inject({sk::InjectEvent::MouseMove{x, 450}});
    XEvent e;
    do {
      XNextEvent(r.other, &e);
    } while (e.type != MotionNotify || e.xmotion.x_root != int(x));
    const double elapsed = double(now_ns() - start) / 1e3;
    us.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e6);
  }
  XDestroyWindow(r.other, w);
  XSync(r.other, True);
  report(state, us);
}
BENCHMARK(BM_InjectUntilThePointerMoved)->UseManualTime()->Iterations(sk::bench::iterations(3000));

}  // namespace

BENCHMARK_MAIN();
