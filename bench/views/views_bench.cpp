// One frame of the computers list (32 computers with notices and two phone
// notes) and of the layout map (32 computers of two monitors each), beside an
// empty page, on the recording backend and on the Dear ImGui backend up to its
// draw data (no GPU: the raster time of a GL driver is not part of this).

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <fmt/format.h>

#include "app/gui/computers.h"
#include "app/gui/imgui_backend.h"
#include "app/gui/layout_map.h"
#include "app/gui/recording.h"
#include "app/gui/theme.h"

using namespace sk;

namespace {

ui::View make_view(int n) {
  ui::View v;
  v.engine.local.id = "self";
  v.engine.local.name = "Here";
  v.engine.local.keyboard_languages = {"en-GB"};
  for (int i = 0; i < n; ++i) {
    ui::Row r;
    r.id = fmt::format("{:064x}", i + 1);
    r.name = fmt::format("Computer {}", i);
    r.os_label = "Windows";
    r.online = i % 3 != 2;
    r.nearby = true;
    r.trust = ui::Trust::ByHand;
    r.link = ui::Link{std::uint32_t(3 + i), i % 4 != 0, std::nullopt, false};
    DeviceInfo d;
    d.id = r.id;
    d.name = r.name;
    d.os = Os::Windows;
    d.app_version = "0.1.13";
    d.battery = std::uint8_t(i * 3);
    d.mirroring = true;
    d.keyboard_languages = {i % 2 ? "en-US" : "fr-FR"};
    for (int m = 0; m < 2; ++m) d.monitors.push_back({fmt::format("Display {}", m), {1920 * m, 0, 1920, 1080}});
    r.info = d;
    if (i % 5 == 0) r.needs_update = ui::Skew{4, 4, "0.1.14", "0.1.13"};
    if (i % 7 == 0) v.status.desk_peers[r.id] = protocol::DeskKind::lock_screen;
    v.rows.push_back(r);
    if (r.online) v.engine.peers[r.id] = d;
    v.engine.placed.push_back({d, {3840 * (i % 8), 1080 * (i / 8)}});
  }
  v.engine.placed.push_back({v.engine.local, {0, -1080}});
  for (int k = 0; k < 2; ++k)
    v.status.notes.push_back({"a", "Pixel", fmt::format("k{}", k), "Chat", "Lunch?", "Are we still on for noon?",
                              1'000, k == 0, std::nullopt});
  return v;
}

enum class Page { Empty, Computers, Map };

struct Pages {
  ui::View view;
  std::optional<std::string> forget;
  ui::computers::NotesState notes;
  editor::LayoutMapState map;
  void draw(ui::Ui& ui, Page page) {
    if (page == Page::Computers) {
      ui::computers::PageOutput out;
      ui::computers::PageInput in{view, forget, std::nullopt, false, true, 2'000'000};
      ui.scroll_area("side", ui.available().y, [&](ui::Ui& s) { ui::computers::computers_list(s, in, notes, {}, out); });
    } else if (page == Page::Map) {
      editor::LayoutMapActions out;
      editor::draw_layout_map(out, map, ui, view, Point{100, 100});
    } else {
      ui.label("Nothing here");
    }
  }
};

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
