#pragma once
// Views for the window's tests: the core running, set up and sharing, with
// nothing else in it yet.

#include "core/view/view.h"

namespace sk::window::testing {

inline ui::View settled_view() {
  ui::View v;
  v.status = ui::new_status();
  v.status.permissions_ok = true;
  v.facts.os = Os::Linux;
  v.config.enabled = true;
  v.config.welcome_done = true;
  return v;
}

// The computer of this record connected directly with this round trip: known,
// among the engine's peers, and listed in a row.
inline void add_connected(ui::View& v, const DeviceInfo& d, std::uint32_t rtt_ms) {
  v.engine.known[d.id] = d;
  v.engine.peers[d.id] = d;
  v.status.connected[d.id] = ui::Link{rtt_ms, true, std::nullopt, false};
  ui::Row r;
  r.id = d.id;
  r.name = d.name;
  r.online = true;
  r.link = ui::Link{rtt_ms, true, std::nullopt, false};
  r.info = d;
  v.rows.push_back(r);
}

// This computer beside "Studio" (id `studio`), connected directly and sharing
// one screen of this size, as SKERRIVALE_WATCH finds it.
inline ui::View studio_view(const std::string& studio, std::int32_t width, std::int32_t height) {
  ui::View v = settled_view();
  v.config.paired[studio] = Paired{"Studio"};
  v.status.screen_decode = ui::capture::Ready{};
  v.engine.local.id = "hhhhhhhhhhhhhhhhhhhhhh";
  v.engine.local.name = "Here";
  v.engine.local.monitors = {Monitor{"M", {0, 0, 1920, 1200}, true, std::nullopt, 1.0f, std::nullopt}};
  DeviceInfo s;
  s.id = studio;
  s.name = "Studio";
  s.mirroring = true;
  s.monitors = {Monitor{"A", {0, 0, width, height}, true, std::nullopt, 1.0f, std::nullopt}};
  add_connected(v, s, 3);
  return v;
}

}  // namespace sk::window::testing
