// One frame of the computers list (32 computers with notices and two phone
// notes) and of the layout map (32 computers of two monitors each), beside an
// empty page, on the recording backend and on the Dear ImGui backend up to its
// draw data (no GPU: the raster time of a GL driver is not part of this).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fmt/format.h>

#include "app/gui/imgui_backend.h"
#include "bench/views/views_pages.h"
#include "app/gui/recording.h"
#include "app/gui/theme.h"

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
  ui::theme::set_light(true);
  ui::FontSet fonts(1);
  ImGuiContext* ctx = ImGui::CreateContext(fonts.atlas());
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1000, 680);
  io.IniFilename = nullptr;
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  ui::ImGuiBackend backend(fonts);
  ui::Context fctx(backend);
  ui::theme::Visuals visuals = ui::theme::install_style(ui::theme::palette(true), true);
  ui::Style style = ui::theme::facade_style(visuals);
  Pages pages{make_view(32)};
  double t = 0;
  std::size_t vertices = 0;
  for (auto _ : state) {
    io.DeltaTime = 1.f / 60;
    ImGui::NewFrame();
    backend.begin(visuals);
    ui::Input in = backend.read_input(t += 1.0 / 60);
    ui::Ui& ui = fctx.begin_frame(in, {{0, 0}, {1000, 680}}, style);
    pages.draw(ui, page);
    fctx.end_frame();
    backend.end();
    ImGui::Render();
    vertices = std::size_t(ImGui::GetDrawData()->TotalVtxCount);
  }
  state.counters["vertices"] = double(vertices);
  ImGui::DestroyContext(ctx);
}

}  // namespace

BENCHMARK_CAPTURE(recording, empty, Page::Empty)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(recording, computers_32, Page::Computers)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(recording, layout_map_32, Page::Map)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, empty, Page::Empty)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, computers_32, Page::Computers)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(imgui, layout_map_32, Page::Map)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
