/*
 * Makes up the computers that the list and map benchmarks show, and draws one chosen page of them
 * per call. make_view fills a view by simple remainders of each computer's number, and
 * make_network_view adds links, relays and uses on top of it. Pages holds both views along with
 * the state each page keeps between frames, while what a page puts out is dropped after the call,
 * so the data stays the same from frame to frame.
 */
#pragma once
// The pages the view benchmarks draw: 32 computers with notices and two phone
// notes, and the layout map of the same computers with two monitors each.

#include <fmt/format.h>

#include "app/pages/computers/computers.h"
#include "app/pages/maps/layout_map.h"
#include "app/pages/maps/network_map.h"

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
    // Every third computer is offline, which makes 22 of 32 online; only those enter engine.peers
    // below.
    r.online = i % 3 != 2;
    r.nearby = true;
    r.trust = ui::Trust::ByHand;
    r.link = ui::Link{std::uint32_t(3 + i), i % 4 != 0, std::nullopt, false};
    DeviceInfo d;
    d.id = r.id;
    d.name = r.name;
    d.os = Os::Windows;
    d.app_version = "0.1.13";
    // Up to 93 for 32 computers; the byte would wrap from the 87th on.
    d.battery = std::uint8_t(i * 3);
    d.mirroring = true;
    d.keyboard_languages = {i % 2 ? "en-US" : "fr-FR"};
    for (int m = 0; m < 2; ++m) d.monitors.push_back({fmt::format("Display {}", m), {1920 * m, 0, 1920, 1080}});
    r.info = d;
    if (i % 5 == 0) r.needs_update = ui::Skew{4, 4, "0.1.14", "0.1.13"};
    if (i % 7 == 0) v.status.desk_peers[r.id] = protocol::DeskKind::lock_screen;
    v.rows.push_back(r);
    if (r.online) v.engine.peers[r.id] = d;
    // Eight to a row, in steps of 3840 x 1080, the size of two monitors side by side, so
    // neighbours touch without overlapping. Number 9 lands at (3840, 1080).
    v.engine.placed.push_back({d, {3840 * (i % 8), 1080 * (i / 8)}});
  }
  v.engine.placed.push_back({v.engine.local, {0, -1080}});
  for (int k = 0; k < 2; ++k)
    v.status.notes.push_back({"a", "Pixel", fmt::format("k{}", k), "Chat", "Lunch?", "Are we still on for noon?",
                              1'000, k == 0, std::nullopt});
  return v;
}

// The same computers on the network map: every online one linked to this
// computer, a quarter of them through one of two relays, with a few uses.
inline ui::View make_network_view(int n) {
  ui::View v = make_view(n);
  v.engine.known[v.engine.local.id] = v.engine.local;
  // This reference is used while other keys are added to paths, so the map must be one whose
  // elements stay in place on insertion.
  auto& own = v.status.paths[v.engine.local.id];
  for (const ui::Row& r : v.rows) {
    v.engine.known[r.id] = *r.info;
    v.config.paired[r.id].name = r.name;
    if (!r.online) continue;
    v.status.connected[r.id] = *r.link;
    own.links.push_back({r.id, r.link->direct, r.link->rtt_ms});
    auto& theirs = v.status.paths[r.id];
    theirs.links.push_back({v.engine.local.id, r.link->direct, r.link->rtt_ms});
    // The ids are hex of equal width, so comparing them as text follows their numbers. Of 32,
    // computers 0, 4 and 12 get the first relay and 16, 24 and 28 the second.
    if (r.link->direct == false) theirs.relay = r.id < v.rows[n / 2].id ? "https://a.relay.test/" : "https://b.relay.test/";
  }
  // The fixed rows need n to be at least 8, and all four are online.
  own.watching = v.rows[1].id;
  own.driving = v.rows[3].id;
  v.status.paths[v.rows[4].id].internet_via = v.rows[7].id;
  return v;
}

enum class Page { Empty, Computers, Map, NetworkMap };

struct Pages {
  // It has to stay the first member, because the benchmarks fill it by position with
  // Pages{make_view(32)}.
  ui::View view;
  std::optional<std::string> forget;
  ui::computers::NotesState notes;
  editor::LayoutMapState map;
  map::NetworkMapState network;
  // Always 32 computers, whatever view was given.
  ui::View network_view = make_network_view(32);
  void draw(ui::Ui& ui, Page page) {
    if (page == Page::Computers) {
      ui::computers::PageOutput out;
      ui::computers::PageInput in{view, forget, std::nullopt, false, true, 2'000'000};
      ui.scroll_area("side", ui.available().y, [&](ui::Ui& s) { ui::computers::computers_list(s, in, notes, {}, out); });
    } else if (page == Page::Map) {
      editor::LayoutMapActions out;
      editor::draw_layout_map(out, map, ui, view, Point{100, 100});
    } else if (page == Page::NetworkMap) {
      std::vector<ipc::Request> sent;
      map::draw_network_map(network, ui, network_view, sent, 2'000'000);
    } else {
      ui.label("Nothing here");
    }
  }
};

}  // namespace sk::bench_views
