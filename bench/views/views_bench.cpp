// One frame of the computers list (32 computers with notices and two phone
// notes), of the layout map (32 computers of two monitors each) and of the
// network map (the same computers, their links, two relays), beside an
// empty page, on the recording backend and on the Dear ImGui backend up to its
// draw data (no GPU: the raster time of a GL driver is not part of this).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bench/views/bench_frames.h"
#include "bench/views/views_pages.h"
#include "app/ui/recording.h"
#include "app/ui/theme.h"

using namespace sk;

using namespace sk::bench_views;

namespace {

void recording(benchmark::State& state, Page page) {
  Pages pages{make_view(32)};
  ui::Recorder rec({1000, 680});
  rec.input().pointer = ui::Vec2{500, 300};
  for (auto _ : state) rec.frame([&](ui::Ui& ui) { pages.draw(ui, page); });
}

void imgui(benchmark::State& state, Page page) {
  ImGuiFrames frames;
  Pages pages{make_view(32)};
  std::size_t vertices = 0;
  for (auto _ : state) vertices = frames.frame([&](ui::Ui& ui) { pages.draw(ui, page); });
  state.counters["vertices"] = double(vertices);
}

}  // namespace

BENCHMARK_CAPTURE(recording, empty, Page::Empty)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(recording, computers_32, Page::Computers)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(recording, layout_map_32, Page::Map)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(recording, network_map_32, Page::NetworkMap)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, empty, Page::Empty)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, computers_32, Page::Computers)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, layout_map_32, Page::Map)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, network_map_32, Page::NetworkMap)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
