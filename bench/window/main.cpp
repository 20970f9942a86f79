// Window latency and idle cost, on an Xvfb server of its own:
//  - a bare wake-up pushed from another thread to the frame it causes;
//  - a new View published into a pipe CoreHandle (as the pipe client does) to
//    the App's frame that draws it;
//  - the CPU an idle window takes over 10 s.
// Plain program: prints the figures.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "app/window/run.h"
#include "app/window/app.h"
#include "core/kit/channel.h"
#include "platform/x11/testing/gl_desktop.h"
#include "bench/smoke.h"

using namespace sk;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Wake-ups and Views timed, and the idle stretch measured.
const int kWakes = bench::full_or(200, 10);
const int kIdleSeconds = bench::full_or(10, 1);

std::atomic<std::int64_t> g_sent_ns{0};
std::vector<double> g_bare, g_view;

double ms_since(std::int64_t ns) {
  return double(SteadyClock::now().time_since_epoch().count() - ns) / 1e6;
}

// Measures a bare wake-up: the frame after the push notes the time.
class Bare : public gui::Content {
 public:
  int left = kWakes;
  void frame(ui::Ui& ui, gui::Frame& f) override {
    ui.label("bare");
    if (auto ns = g_sent_ns.exchange(0)) g_bare.push_back(ms_since(ns));
    if (left <= 0) f.close();
  }
};

// The App, with the time noted when a new View shows.
class Timed : public gui::Content {
 public:
  Timed(std::unique_ptr<window::App> app, core::CoreHandlePtr core) : app_(std::move(app)), core_(std::move(core)) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    app_->frame(ui, f);
    auto v = core::latest_view(*core_);
    if (v.get() != last_) {
      last_ = v.get();
      if (auto ns = g_sent_ns.exchange(0)) g_view.push_back(ms_since(ns));
    }
    if (done) f.close();
  }
  std::atomic<bool> done{false};

 private:
  std::unique_ptr<window::App> app_;
  core::CoreHandlePtr core_;
  const void* last_ = nullptr;
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void report(const char* what, std::vector<double> v) {
  if (v.empty()) {
    std::printf("%-34s no samples\n", what);
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("%-34s median %.3f ms  p90 %.3f ms  (%zu samples)\n", what, v[v.size() / 2], v[v.size() * 9 / 10],
              v.size());
}

}  // namespace

int main() {
  auto desktop = x11::testing::GlDesktop::start();
  if (!desktop) {
    std::fprintf(stderr, "no desktop: %s\n", desktop.error().to_string().c_str());
    return 1;
  }
  auto& platform = desktop->platform;

  {  // bare wake-ups
    auto loop = gui::Loop::start(platform.get());
    Bare* bare = nullptr;
    (void)(*loop)->open({}, [&](gui::Window&) {
      auto b = std::make_unique<Bare>();
      bare = b.get();
      return b;
    });
    std::thread pusher([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int i = 0; i < kWakes; ++i) {
        g_sent_ns = SteadyClock::now().time_since_epoch().count();
        gui::wake_window();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --bare->left;
      }
      gui::wake_window();
    });
    (void)(*loop)->run();
    pusher.join();
  }

  {  // Views through a pipe handle, then idle
    auto [tx, rx] = kit::Channel<ipc::Request>::unbounded();
    auto core = core::new_pipe_core_handle(std::move(tx));
    core->has_view = true;
    auto loop = gui::Loop::start(platform.get());
    Timed* timed = nullptr;
    (void)(*loop)->open({}, [&](gui::Window&) {
      window::AppParts parts;
      auto t = std::make_unique<Timed>(std::make_unique<window::App>(core, nullptr, std::move(parts)), core);
      timed = t.get();
      return t;
    });
    double idle_cpu = 0;
    std::thread feeder([&, core = core] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int i = 0; i < kWakes; ++i) {
        ui::View v = ui::clone_view(*core::latest_view(*core));
        v.status.sends_in_flight = std::uint64_t(i);
        g_sent_ns = SteadyClock::now().time_since_epoch().count();
        core::publish_view(*core, std::make_shared<const ui::View>(std::move(v)));
        core::wake_window(*core->waker);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      double before = cpu_seconds();
      std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
      idle_cpu = (cpu_seconds() - before) / kIdleSeconds * 100.0;
      timed->done = true;
      gui::wake_window();
    });
    (void)(*loop)->run();
    feeder.join();
    while (rx.try_recv()) {
    }
    report("bare wake-up to frame", g_bare);
    report("published View to its frame", g_view);
    const std::string idle = "idle window over " + std::to_string(kIdleSeconds) + " s";
    std::printf("%-34s %.2f %% of a core\n", idle.c_str(), idle_cpu);
  }
  return 0;
}
