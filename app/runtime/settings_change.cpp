// Every change of the running settings, and the window's SetConfig on top of it.

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/screens/driven.h"
#include "core/base/log.h"
#include "core/config/document_json.h"
#include "core/config/rules.h"
#include "core/config/store.h"
#include "core/view/settings_tree.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime {

namespace {

// What a change is compared against once it has run.
struct Before {
  SyncedPrefs prefs;
  std::string device_name;
  bool share_screen, mirror_relayed, allow_blackout, keep_awake, share_internet, share_clipboard, set_system_proxy;
  double dim_inactive;
  std::optional<std::string> internet_via;
  std::uint16_t proxy_port;
  std::vector<Forward> forwards;
};

Before remember(const Config& c) {
  return Before{config::synced_prefs_of(c), c.device_name, c.share_screen, c.mirror_relayed, c.allow_blackout,
                c.keep_awake, c.share_internet, c.share_clipboard, c.set_system_proxy, c.dim_inactive,
                c.internet_via, c.proxy_port, c.forwards};
}

// The kept settings and this computer's ids always come from the running copy.
void keep_running(Config& into, Config& running) {
  into.paired = std::move(running.paired);
  into.layout = std::move(running.layout);
  into.known_devices = std::move(running.known_devices);
  into.cable_phones = std::move(running.cable_phones);
  into.blocked = std::move(running.blocked);
  into.forgotten = std::move(running.forgotten);
  into.forgotten_here = std::move(running.forgotten_here);
  into.forgotten_notes = std::move(running.forgotten_notes);
  // This computer's identity comes from its key; no settings edit may change it.
  into.device_id = std::move(running.device_id);
  into.legacy_device_id = std::move(running.legacy_device_id);
}

}  // namespace

Status save_stamped_settings(Runtime& rt, const StampedConfig& copy, std::string_view target) {
  Status st = config::save_runtime_config(copy, *rt.folders);
  if (!st) log::error(target, "saving config failed: {}", st.error());
  return st;
}

void tell_overlay_wanted(Runtime& rt, bool wanted) {
  if (rt.features.overlay_wanted) rt.features.overlay_wanted(wanted);
  else overlay::process_overlay().set_overlay_wanted(wanted);
}

void apply_to_running_parts(Runtime& rt, const Config& now, bool shared_clipboard_before) {
  if (rt.platform) rt.platform->set_hide_cursor(now.hide_cursor);
  if (shared_clipboard_before && !now.share_clipboard) {
    bool had;
    {
      std::lock_guard lock(rt.clip->pause_mu);
      had = std::exchange(rt.clip->pause_set, false);
    }
    if (had) {
      std::lock_guard lock(rt.view_mu);
      rt.status.clipboard_paused_until.reset();
    }
  }
  auto settings = config::input_settings(now);
  settings.share_clipboard = now.share_clipboard && !shared_clipboard::is_paused(rt);
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::apply_settings(s, std::move(settings));
    auto more = engine::set_local_name(s, now.device_name);
    ev.insert(ev.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  });
}

void save_and_apply_settings(Runtime& rt, const SettingsChange& change) {
  Before was;
  StampedConfig after;
  bool forwards_changed, prefs_changed, name_changed, screens_changed, routing_changed;
  {
    std::lock_guard lock(rt.config_mu);
    was = remember(rt.config);
    change(rt.config);
    Config& c = rt.config;
    rt.tunnels.open_ports->write([&](std::set<std::uint16_t>& ports) { ports = c.open_ports; });
    rt.tunnels.share_internet->store(c.share_internet);
    forwards_changed = c.forwards != was.forwards;
    // Floats compare as floats, so a NaN always counts as a change.
    prefs_changed = !(config::synced_prefs_of(c) == was.prefs);
    name_changed = c.device_name != was.device_name;
    screens_changed = c.share_screen != was.share_screen || c.allow_blackout != was.allow_blackout ||
                      c.mirror_relayed != was.mirror_relayed;
    routing_changed = c.internet_via != was.internet_via || c.proxy_port != was.proxy_port ||
                      c.set_system_proxy != was.set_system_proxy;
    if (prefs_changed) config::touch_prefs_updated_at(c, *rt.clock);
    after = config::clone_config(c);
  }
  const Config& a = after.config;

  if (a.allow_blackout != was.allow_blackout || (a.dim_inactive > 0) != (was.dim_inactive > 0)) {
    const bool wanted = a.dim_inactive > 0 || a.allow_blackout;
    if (rt.features.overlay_needed.exchange(wanted) != wanted) tell_overlay_wanted(rt, wanted);
  }
  // Black-outs end before anything below republishes what this computer offers.
  if (was.allow_blackout && !a.allow_blackout) privacy::blackout_not_allowed(rt);
  if (a.keep_awake != was.keep_awake) {
    bool driven;
    {
      std::lock_guard lock(rt.engine_mu);
      driven = rt.engine.controlled_by.has_value();
    }
    if (rt.platform) rt.platform->keep_system_awake(a.keep_awake && driven);
    rt.features.keep_awake.store(a.keep_awake);
    // The display stays on for a screen shown here for another computer only while the switch is.
    driven::republish(rt);
  }
  if (prefs_changed || name_changed) rt.account_sync_pending.store(true);
  (void)save_stamped_settings(rt, after);
  rt.local_device->write([&](DeviceInfo& d) { d.name = a.device_name; });
  apply_to_running_parts(rt, a, was.share_clipboard);
  if (screens_changed) publish_screen_sharing(rt);
  if (a.share_internet != was.share_internet) publish_shares_internet(rt);
  if (a.share_clipboard != was.share_clipboard) {
    publish_clipboard_off(rt);
    // Offers made while sharing was on can no longer be taken.
    if (!a.share_clipboard) shared_clipboard::drop_pending_offers(rt);
  }
  if (routing_changed) post_command(rt, command::StartRouting{});
  if (forwards_changed) post_command(rt, command::StartProxyService{});
}

void apply_window_settings(Runtime& rt, Config base, Config edited) {
  // The kept settings are the running ones whatever the window holds, so they
  // stay out of the comparison: with many computers they are most of its work.
  Config none;
  keep_running(base, none);
  keep_running(edited, none);
  save_and_apply_settings(rt, [&](Config& running) {
    Config kept;
    keep_running(kept, running);
    auto b = ipc::config_to_value(base);
    auto w = ipc::config_to_value(edited);
    auto r = ipc::config_to_value(running);
    keep_running(running, kept);
    std::optional<std::string> why;
    if (!b) why = fmt::format("{}", b.error());
    else if (!w) why = fmt::format("{}", w.error());
    else if (!r) why = fmt::format("{}", r.error());
    std::optional<Config> merged;
    if (!why) {
      auto& into = *r;
      auto take = [&](const std::string& name) {
        auto bi = b->find(name);
        auto wi = w->find(name);
        if (bi != b->end() && wi != w->end() && bi->second == wi->second) return;
        if (wi != w->end()) into[name] = wi->second;
        else into.erase(name);
      };
      for (const auto& [name, _] : *b) take(name);
      for (const auto& [name, _] : *w) take(name);
      auto back = config::config_from_value(json::Value(std::move(into)));
      if (back) merged = std::move(*back);
      else why = fmt::format("{}", back.error());
    }
    if (!merged) {
      // The person's edit is not lost; what the runtime alone keeps is put back below.
      log::warn(kTarget, "could not tell which settings the window changed ({}); taking all of its copy", *why);
      merged = std::move(edited);
    }
    keep_running(*merged, running);
    running = std::move(*merged);
  });
}

void enable_crash_reports(Runtime& rt) {
  save_and_apply_settings(rt, [](Config& c) { c.crash_reports = true; });
}

void set_screen_for(Runtime& rt, const std::optional<std::string>& id) {
  {
    std::lock_guard lock(rt.config_mu);
    if (rt.config.screen_for == id) return;
  }
  save_and_apply_settings(rt, [&](Config& c) { c.screen_for = id; });
}

}  // namespace sk::runtime
