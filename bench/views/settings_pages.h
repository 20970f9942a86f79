/*
 * Builds one large, repeatable application view and holds it with all that the Settings page needs
 * to be drawn again and again. settings_view derives every entry from loop counters and the time
 * passed in, so equal times give equal content. SettingsPage publishes that view to a core handle
 * once, when it is constructed, and each draw then reads it through the handle. Requests the page
 * sends go into a channel that draw empties afterwards, so frames don't build on one another's
 * leftovers.
 */
#pragma once
// The Settings page the benchmarks draw, with every section shown and open: 40
// known computers, 32 hotkeys, 16 forwards, 200 connections kept and 50
// clipboard entries, over a pipe handle whose requests nobody reads.

#include <fmt/format.h>

#include "app/ipc/handle.h"
#include "app/pages/settings/settings.h"
#include "core/kit/channel.h"

namespace sk::bench_views {

// Times are counted back from now_ms in unsigned arithmetic, the furthest by 200 hours, so now_ms
// must be at least 720,000,000.
inline std::shared_ptr<const ui::View> settings_view(std::uint64_t now_ms) {
  ui::View v = core::initial_view();
  Config& c = v.config;
  c.labs = true;
  v.engine.local.id = "self";
  v.engine.local.name = "Here";
  v.status.screen_decode = ui::capture::Ready{};
  v.status.update = update::state::Found{update::Available{"9.9.9", "", {}}, std::nullopt, std::nullopt};
  auto log = std::make_shared<history::Log>();
  for (int i = 0; i < 40; ++i) {
    DeviceInfo d;
    d.id = fmt::format("{:064x}", i + 1);
    d.name = fmt::format("Computer {}", i);
    d.os = Os::Windows;
    d.shares_internet = i % 4 == 0;
    v.engine.known[d.id] = d;
    // Even numbers are connected, 20 of the 40; the others are known and paired but offline.
    if (i % 2 == 0) {
      v.engine.peers[d.id] = d;
      v.status.connected[d.id] = ui::Link{std::uint32_t(3 + i), true, std::nullopt, false};
    }
    c.paired[d.id] = {};
    c.paired[d.id].name = d.name;
  }
  for (int i = 0; i < 4; ++i) {
    // Numbers 100 to 103 and 200 to 203 lie outside the known computers' 1 to 40, so no computer
    // is both known and blocked or forgotten.
    v.blocked.push_back(fmt::format("{:064x}", 100 + i));
    c.forgotten[fmt::format("{:064x}", 200 + i)] = now_ms - 3'600'000;
  }
  // Taken once the map is full. The loops below step up to 39 places from here, so fewer than 40
  // known computers would run past the end.
  auto ids = v.engine.known.begin();
  for (int i = 0; i < 32; ++i) {
    Hotkey h;
    h.chord.control = h.chord.alt = true;
    // Sixteen keys, first without and then with Shift, make 32 different chords.
    h.chord.shift = i >= 16;
    h.chord.key = Key(int(Key::KeyA) + i % 16);
    h.action = HotkeyAction::go_to(std::next(ids, i % 40)->first);
    c.hotkeys.push_back(h);
  }
  for (int i = 0; i < 16; ++i) {
    c.forwards.push_back({std::uint16_t(8000 + i), std::next(ids, 2 * i)->first, "localhost",
                          std::uint16_t(3389 + i), i % 3 != 0});
    c.open_ports.insert(std::uint16_t(9000 + i));
  }
  for (int i = 0; i < 200; ++i) {
    history::Session s;
    s.peer = std::next(ids, i % 40)->first;
    s.name = std::next(ids, i % 40)->second.name;
    s.os = "Windows";
    s.app = "0.1.13";
    // Oldest first: entry 0 starts 200 hours ago and entry 199 one hour ago. Each lasts 30
    // minutes, so none overlap.
    s.started = now_ms - std::uint64_t(200 - i) * 3'600'000;
    s.ended = s.started + 1'800'000;
    s.ended_as = history::EndReason::TheyClosed;
    s.used.push_back({history::UseKind::pointer_out, 600});
    log->sessions.push_back(std::move(s));
  }
  v.status.connection_history = std::move(log);
  for (int i = 0; i < 50; ++i) {
    ui::ClipEntry e;
    e.id = std::uint64_t(i + 1);
    // Newest first here, a minute apart, from now back to 49 minutes ago.
    e.when_ms = now_ms - std::uint64_t(i) * 60'000;
    e.direction = i % 2 ? ui::ClipDirection::in : ui::ClipDirection::out;
    e.peer = ids->first;
    e.peer_name = ids->second.name;
    e.what = fmt::format("Text, {} characters", 10 + i);
    e.detail = "Lorem ipsum dolor sit amet";
    e.can_copy = true;
    v.status.clip_history.push_back(std::move(e));
  }
  return std::make_shared<const ui::View>(std::move(v));
}

// The page with its handle and state, as the window keeps them.
struct SettingsPage {
  explicit SettingsPage(std::uint64_t now_ms) : now_ms(now_ms) {
    auto [t, r] = kit::Channel<ipc::Request>::unbounded();
    tx.emplace(std::move(t));
    rx.emplace(std::move(r));
    // The handle is made from the sender, so the channel must exist before it.
    core = core::new_pipe_core_handle(*tx);
    core::publish_view(*core, settings_view(now_ms));
    st.show_all_clips = true;
  }
  void draw(ui::Ui& ui) {
    ui.scroll_area("settings", ui.available().y,
                   [&](ui::Ui& s) { ui::settings_page(s, *core, st, services, now_ms); });
    // The channel is unbounded and would otherwise grow with each frame.
    while (rx->try_recv()) {
    }
  }
  std::uint64_t now_ms;
  std::optional<kit::Sender<ipc::Request>> tx;
  std::optional<kit::Receiver<ipc::Request>> rx;
  core::CoreHandlePtr core;
  ui::SettingsState st;
  ui::SettingsServices services;
};

}  // namespace sk::bench_views
