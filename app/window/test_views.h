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
  v.engine.known[studio] = s;
  v.engine.peers[studio] = s;
  v.status.connected[studio] = ui::Link{3, true, std::nullopt, false};
  ui::Row r;
  r.id = studio;
  r.name = "Studio";
  r.online = true;
  r.link = ui::Link{3, true, std::nullopt, false};
  r.info = s;
  v.rows.push_back(r);
  return v;
}

}  // namespace sk::window::testing
