#pragma once
// The pages the view benchmarks draw: 32 computers with notices and two phone
// notes, and the layout map of the same computers with two monitors each.

#include <fmt/format.h>

#include "app/gui/computers.h"
#include "app/gui/layout_map.h"

namespace sk::bench_views {

inline ui::View make_view(int n) {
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

}  // namespace sk::bench_views
