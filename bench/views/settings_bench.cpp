// One frame of the Settings page with every section open, beside an empty page,
// on the recording backend and on the Dear ImGui backend up to its draw data;
// and the main window on another page with and without the settings page hooked
// in, to show that a page not shown costs nothing.

#include <benchmark/benchmark.h>

#include "app/pages/frame/frame.h"
#include "bench/views/bench_frames.h"
#include "app/ui/recording.h"
#include "bench/views/settings_pages.h"

using namespace sk;
using namespace sk::bench_views;

namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;

enum class Page { Empty, Settings };

void draw(ui::Ui& ui, SettingsPage& page, Page which) {
  if (which == Page::Settings) page.draw(ui);
  else ui.label("Nothing here");
}

void recording(benchmark::State& state, Page which) {
  SettingsPage page(kNow);
  ui::Recorder rec({1000, 680});
  rec.input().pointer = ui::Vec2{500, 300};
  for (auto _ : state) rec.frame([&](ui::Ui& ui) { draw(ui, page, which); });
  state.counters["items"] = double(rec.items().size());
}

void imgui(benchmark::State& state, Page which) {
  ImGuiFrames frames;
  SettingsPage page(kNow);
  std::size_t vertices = 0;
  for (auto _ : state) vertices = frames.frame([&](ui::Ui& ui) { draw(ui, page, which); });
  state.counters["vertices"] = double(vertices);
}

// The whole main window on the layout map; the settings page hooked in or not.
void main_window_elsewhere(benchmark::State& state, bool hooked) {
  SettingsPage page(kNow);
  std::shared_ptr<const ui::View> view = core::latest_view(*page.core);
  ui::MainState st;
  st.page = ui::Page::LayoutMap;
  int drawn = 0;
  if (hooked)
    st.settings_page = [&](ui::Ui& u) {
      ++drawn;
      ui::settings_page(u, *page.core, page.st, page.services, kNow);
    };
  ui::Recorder rec({1000, 680});
  for (auto _ : state) {
    ui::Wishes wishes;
    rec.frame([&](ui::Ui& ui) { ui::draw_main(ui, st, *view, wishes, kNow); });
  }
  state.counters["settings_drawn"] = double(drawn);
}

}  // namespace

BENCHMARK_CAPTURE(recording, empty, Page::Empty)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(recording, settings_all_open, Page::Settings)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, empty, Page::Empty)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, settings_all_open, Page::Settings)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(main_window_elsewhere, without_settings, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(main_window_elsewhere, settings_hooked, true)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
