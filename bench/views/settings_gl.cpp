// The Settings page with every section open on the real renderer: SDL2 +
// OpenGL 3 on llvmpipe under an Xvfb of its own, beside an empty page. Each
// frame changes (a counter), so every one is rendered. Prints the CPU time of
// the page's drawing inside the frame, the whole frame's CPU time on this
// thread, and the frame-to-frame time.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/window/run.h"
#include "app/ui/theme.h"
#include "bench/views/settings_pages.h"
#include "bench/views/bench_frames.h"
#include "platform/x11/testing/gl_desktop.h"
#include "bench/smoke.h"

using namespace sk;
using namespace sk::bench_views;
using Steady = std::chrono::steady_clock;

namespace {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Figures {
  std::vector<double> drawing, cpu, whole;
};

class Timed : public gui::Content {
 public:
  Timed(bool settings, int frames, Figures& out) : out_(out), settings_(settings), left_(frames), page_(kNow) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    auto start = Steady::now();
    double cpu = thread_cpu_ms();
    if (last_) {
      out_.whole.push_back(std::chrono::duration<double, std::milli>(start - *last_).count());
      out_.cpu.push_back(cpu - last_cpu_);
    }
    last_ = start;
    last_cpu_ = cpu;
    ui.label(fmt::format("frame {}", left_));
    if (settings_) page_.draw(ui);
    out_.drawing.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    f.repaint_after(0);
    if (--left_ <= 0) f.close();
  }

 private:
  static constexpr std::uint64_t kNow = 1'800'000'000'000;
  Figures& out_;
  bool settings_;
  int left_;
  SettingsPage page_;
  std::optional<Steady::time_point> last_;
  double last_cpu_ = 0;
};

}  // namespace

int main() {
  auto desktop = x11::testing::GlDesktop::start();
  if (!desktop) {
    std::fprintf(stderr, "no desktop: %s\n", desktop.error().to_string().c_str());
    return 1;
  }
  ui::theme::set_light(true);
  for (bool settings : {false, true}) {
    auto loop = gui::Loop::start(desktop->platform.get());
    if (!loop) return 1;
    Figures fig;
    gui::WindowOptions o;
    o.size = {1000, 680};
    (void)(*loop)->open(o, [&](gui::Window&) { return std::make_unique<Timed>(settings, sk::bench::full_or(300, 10), fig); });
    (void)(*loop)->run();
    std::printf("%-28s drawing %.3f ms  window thread CPU per frame %.3f ms  frame to frame %.3f ms\n",
                settings ? "settings, every section open" : "empty page", median(fig.drawing), median(fig.cpu),
                median(fig.whole));
  }
  return 0;
}
