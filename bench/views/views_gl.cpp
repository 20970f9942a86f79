// The view pages on the real renderer: SDL2 + OpenGL 3 on llvmpipe under an
// Xvfb of its own. Each frame changes (a counter), so every one is rendered.
// For each page it prints the CPU time of the page's drawing inside the frame
// and the whole frame-to-frame time; what lies between them is the toolkit's
// draw data, llvmpipe's raster and the swap. Plain program: prints the figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/window/run.h"
#include "app/ui/theme.h"
#include "bench/views/bench_frames.h"
#include "bench/views/views_pages.h"
#include "platform/x11/testing/gl_desktop.h"
#include "bench/smoke.h"

using namespace sk;
using namespace sk::bench_views;
using Clock = std::chrono::steady_clock;

namespace {

class Timed : public gui::Content {
 public:
  // The figures outlive the window, which takes its content with it when it closes.
  Timed(Page page, int frames, std::vector<double>& whole, std::vector<double>& drawing)
      : whole(whole), drawing(drawing), page_(page), left_(frames) {
    pages_.view = make_view(32);
  }
  void frame(ui::Ui& ui, gui::Frame& f) override {
    auto start = Clock::now();
    if (last_) whole.push_back(std::chrono::duration<double, std::milli>(start - *last_).count());
    last_ = start;
    ui.label(fmt::format("frame {}", left_));
    pages_.draw(ui, page_);
    drawing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    f.repaint_after(0);
    if (--left_ <= 0) f.close();
  }
  std::vector<double>& whole;
  std::vector<double>& drawing;

 private:
  Page page_;
  int left_;
  Pages pages_;
  std::optional<Clock::time_point> last_;
};

}  // namespace

int main() {
  auto desktop = x11::testing::GlDesktop::start();
  if (!desktop) {
    std::fprintf(stderr, "no desktop: %s\n", desktop.error().to_string().c_str());
    return 1;
  }
  auto& platform = desktop->platform;
  ui::theme::set_light(true);
  struct Run {
    const char* name;
    Page page;
  } runs[] = {{"empty page", Page::Empty}, {"computers, 32", Page::Computers}, {"layout map, 32 x 2", Page::Map},
            {"network map, 32", Page::NetworkMap}};
  for (const Run& r : runs) {
    auto loop = gui::Loop::start(platform.get());
    if (!loop) return 1;
    std::vector<double> whole, drawing;
    gui::WindowOptions o;
    o.size = {1000, 680};
    (void)(*loop)->open(o, [&](gui::Window&) { return std::make_unique<Timed>(r.page, sk::bench::full_or(300, 10), whole, drawing); });
    (void)(*loop)->run();
    double d = median(drawing), w = median(whole);
    std::printf("%-20s drawing %.3f ms  frame to frame %.3f ms  (the rest, draw data + raster + swap: %.3f ms)\n",
                r.name, d, w, w - d);
  }
  return 0;
}
