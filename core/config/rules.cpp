/*
 * Answers questions about a settings record and makes small changes to it in place. The shared
 * preferences run through one list of field pairs, which serves copying out, comparing and copying
 * in. The checks for forwards and for the proxy port search the same list of forwards and return a
 * sentence for the user, or nothing. The rest copies out the input settings, turns off routes
 * through one computer, and joins the record's maps of forgotten computers into one sorted list.
 */
#include "core/config/rules.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/proxy/host_port.h"

namespace sk::config {
namespace {

// The 21 shared values with their counterparts in the record, listed once so
// that comparing and copying cannot drift apart.
template <typename C, typename P, typename Fn>
void each_shared(C& c, P& p, Fn&& fn) {
  // The callback gets the record's field first and the preference second, so its own assignment
  // sets the direction. The stamp is one of the pairs: a newer stamp alone counts as a difference.
  fn(c.prefs_updated_at, p.updated_at);
  fn(c.share_clipboard, p.share_clipboard);
  fn(c.share_clipboard_images, p.share_clipboard_images);
  fn(c.max_clipboard_mb, p.max_clipboard_mb);
  fn(c.hide_cursor, p.hide_cursor);
  fn(c.swap_meta_control, p.swap_meta_control);
  fn(c.remap_shortcuts, p.remap_shortcuts);
  fn(c.swap_scroll_direction, p.swap_scroll_direction);
  fn(c.pointer_speed, p.pointer_speed);
  fn(c.edge_resistance, p.edge_resistance);
  fn(c.relative_mouse, p.relative_mouse);
  fn(c.scroll_invert_x, p.scroll_invert_x);
  fn(c.scroll_invert_y, p.scroll_invert_y);
  fn(c.scroll_scale_x, p.scroll_scale_x);
  fn(c.scroll_scale_y, p.scroll_scale_y);
  fn(c.dim_inactive, p.dim_inactive);
  fn(c.nudge, p.nudge);
  fn(c.switch_delay_ms, p.switch_delay_ms);
  fn(c.switch_double_tap_ms, p.switch_double_tap_ms);
  fn(c.dead_corners, p.dead_corners);
  fn(c.dead_corner_px, p.dead_corner_px);
}

}  // namespace

SyncedPrefs synced_prefs_of(const Config& config) {
  SyncedPrefs p;
  each_shared(config, p, [](auto& from, auto& to) { to = from; });
  return p;
}

bool apply_synced_prefs(Config& config, const SyncedPrefs& prefs) {
  SyncedPrefs incoming = prefs;
  bool differs = false;
  // Numeric equality: a NaN never equals anything, so it is always taken on.
  each_shared(config, incoming, [&](auto& have, auto& want) { differs = differs || !(have == want); });
  // Only a difference is looked for, not which stamp is later: preferences stamped 9 replace a
  // record stamped 10.
  if (!differs) return false;
  each_shared(config, incoming, [](auto& have, auto& want) { have = want; });
  return true;
}

void touch_prefs_updated_at(Config& config, const Clock& clock) {
  const std::uint64_t now = clock.system_ms();
  const std::uint64_t old = config.prefs_updated_at;
  // Keeps the stamp rising when the clock is behind: old 100 with clock 40 gives 101. An old value
  // above the limit restarts at 1, so old + 1 cannot overflow.
  const std::uint64_t next = old <= kMaxPrefsStamp ? old + 1 : 1;
  config.prefs_updated_at = std::max(now, next);
}

InputSettings input_settings(const Config& c) {
  InputSettings s;
  // The result gets hotkeys of its own, which later changes to the record do not reach.
  s.hotkeys = clone_hotkeys(c.hotkeys);
  s.pointer_speed = c.pointer_speed;
  s.edge_resistance = c.edge_resistance;
  s.switch_delay_ms = c.switch_delay_ms;
  s.switch_double_tap_ms = c.switch_double_tap_ms;
  s.dead_corner_px = c.dead_corner_px;
  // The one value that is a constant and not taken from the record.
  s.landing_tolerance = kLandingTolerance;
  s.scroll_scale_x = c.scroll_scale_x;
  s.scroll_scale_y = c.scroll_scale_y;
  s.dim_inactive = c.dim_inactive;
  s.enabled = c.enabled;
  s.share_clipboard = c.share_clipboard;
  s.swap_meta_control = c.swap_meta_control;
  s.remap_shortcuts = c.remap_shortcuts;
  s.swap_scroll_direction = c.swap_scroll_direction;
  s.scroll_invert_x = c.scroll_invert_x;
  s.scroll_invert_y = c.scroll_invert_y;
  s.nudge = c.nudge;
  s.relative_mouse = c.relative_mouse;
  s.dead_corners = c.dead_corners;
  return s;
}

namespace {

// Returns the first match in list order, whether it is enabled or not. The pointer leads into
// config.forwards and is void once that vector is changed.
const Forward* forward_on_port(const Config& config, std::uint16_t local_port) {
  for (const auto& f : config.forwards)
    if (f.local_port == local_port) return &f;
  return nullptr;
}

}  // namespace

// The first failing check gives the text. The candidate is compared with the whole list, so a
// forward that is already in it is reported as taking its own port.
std::optional<std::string> forward_problem(const Config& config, const Forward& candidate) {
  if (candidate.local_port == 0) return std::string("Choose a port for this computer to listen on.");
  if (!config.paired.contains(candidate.peer)) return std::string("Choose a computer for it to go through.");
  if (auto problem = proxy::target_problem(candidate.host, candidate.port)) return problem;
  // Comes before the proxy check, so a port held by both is explained by the forward.
  if (const Forward* f = forward_on_port(config, candidate.local_port))
    return fmt::format("Port {} here already leads to {}:{}.", candidate.local_port, f->host, f->port);
  if (candidate.local_port == config.proxy_port)
    return fmt::format("Port {} is the proxy's, under Internet connection.", candidate.local_port);
  return std::nullopt;
}

// The present proxy port is not compared, so keeping the same number is no problem.
std::optional<std::string> proxy_port_problem(const Config& config, std::uint16_t port) {
  if (port == 0) return std::string("Choose a port for the proxy to listen on.");
  if (const Forward* f = forward_on_port(config, port))
    return fmt::format("Port {} here already leads to {}:{}, under Port forwards.", port, f->host, f->port);
  return std::nullopt;
}

RoutesStopped stop_routes_through(Config& config, std::string_view id) {
  RoutesStopped out;
  if (config.internet_via && *config.internet_via == id) {
    config.internet_via.reset();
    out.internet_via_cleared = true;
  }
  for (auto& f : config.forwards) {
    // A forward that is already off is not reported, so stopped_ports lists just those this call
    // turned off. The entries themselves stay in the list.
    if (f.peer == id && f.enabled) {
      f.enabled = false;
      out.stopped_ports.push_back(f.local_port);
    }
  }
  return out;
}

std::vector<ForgottenComputer> forgotten_computers(const Config& config) {
  std::vector<ForgottenComputer> list;
  for (const auto& [id, at] : config.forgotten) {
    // A computer that is paired now is left out, whatever the maps still say about it.
    if (config.paired.contains(id)) continue;
    ForgottenComputer entry{id, {}, {}, at, false};
    auto note = config.forgotten_notes.find(id);
    if (note != config.forgotten_notes.end()) {
      // An undone note hides the entry in this pass only; the second loop can still list the
      // computer from forgotten_here.
      if (note->second.undone) continue;
      entry.name = note->second.name;
      // A note without a `by` means that this computer did the forgetting.
      entry.by = note->second.by ? ForgottenBy{ForgottenBy::Kind::Computer, *note->second.by}
                                 : ForgottenBy{ForgottenBy::Kind::ThisComputer, {}};
    } else {
      entry.by = ForgottenBy{ForgottenBy::Kind::NotRecorded, {}};
    }
    list.push_back(std::move(entry));
  }
  for (const auto& [id, at] : config.forgotten_here) {
    if (config.paired.contains(id)) continue;
    // Listed already from `forgotten`: there, and its note (if any) not undone.
    auto note = config.forgotten_notes.find(id);
    const bool has_note = note != config.forgotten_notes.end();
    // Keeps a computer in both maps to one row. With an undone note, times 40 in forgotten and 45
    // in forgotten_here, the first loop skips it and this one lists it with 45.
    const bool listed = config.forgotten.contains(id) && !(has_note && note->second.undone);
    if (listed) continue;
    ForgottenComputer entry{id, {}, ForgottenBy{ForgottenBy::Kind::ThisComputer, {}}, at, true};
    // The note lends its name even when it is undone.
    if (has_note) entry.name = note->second.name;
    list.push_back(std::move(entry));
  }
  std::stable_sort(list.begin(), list.end(), [](const ForgottenComputer& a, const ForgottenComputer& b) {
    if (a.forgotten_at != b.forgotten_at) return a.forgotten_at > b.forgotten_at;
    // Equal times fall back to the id, so the order does not depend on which loop added the row.
    return a.id < b.id;
  });
  return list;
}

}  // namespace sk::config
