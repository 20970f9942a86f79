// The housekeeping tick's duties that no event triggers: capture recovery, what the
// platform reports now, and the status entries that only live for a while.

#include <algorithm>

#include "app/runtime/runtime.h"
#include "app/runtime/features.h"

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/screens/driven.h"
#include "app/runtime/updates/updating.h"
#include "core/base/log.h"
#include "core/video/coding.h"
#include "platform/display/driver.h"

namespace sk::runtime {

namespace {

// Entries at or past their age limit go; a stamp in the future has no age.
template <typename Map, typename Stamp>
void drop_aged(Map& m, std::uint64_t now, std::uint64_t limit, Stamp stamp) {
  std::erase_if(m, [&](const auto& e) {
    const std::uint64_t at = stamp(e.second);
    return (now > at ? now - at : 0) >= limit;
  });
}

void recover_capture(Runtime& rt) {
  Platform& p = *rt.platform;
  if (p.input_hooks_running()) return;
  std::optional<std::string> away;
  {
    std::lock_guard lock(rt.engine_mu);
    if (rt.engine.mode.is_remote()) away = rt.engine.mode.target;
  }
  if (!away) {
    p.set_pointer_away(false);
    return;
  }
  log::warn(kTarget, "input capture has stopped: bringing the pointer back from {}", peer_display_name(rt, *away));
  layout_transaction(rt, [](engine::EngineState& s, engine::Events& ev) { engine::bring_pointer_home(s, ev); });
}

// True when the capture state changed.
bool refresh_capture_support(Runtime& rt) {
  ui::Capture now = ui::capture::Ready{};
  if (auto why = rt.platform->capture_support()) now = ui::capture::Unsupported{*why};
  std::lock_guard lock(rt.view_mu);
  if (rt.status.screen_capture == now) return false;
  rt.status.screen_capture = std::move(now);
  return true;
}

ui::LockScreen lock_screen_state(ServiceState s) {
  switch (s) {
    case ServiceState::Running: return ui::lock_screen::on{false};
    case ServiceState::Connected: return ui::lock_screen::on{true};
    case ServiceState::NotForAllUsers: return ui::lock_screen::per_user{};
    case ServiceState::NotInstalled: return ui::lock_screen::off{};
    case ServiceState::NotRunning: return ui::lock_screen::stopped{};
    case ServiceState::PathUnknown:
    case ServiceState::NoService: break;
  }
  return ui::lock_screen::unsupported{};
}

void refresh_bluetooth(Runtime& rt) {
  {
    std::lock_guard lock(rt.config_mu);
    if (!rt.config.bluetooth_discovery) return;
  }
  std::optional<ui::BluetoothState> now;
  if (auto beacon = rt.platform->bluetooth()) {
    const BeaconStatus st = beacon->status();
    switch (static_cast<std::uint8_t>(st.state)) {
      case 0: now = ui::bluetooth::Ready{}; break;
      case 1: now = ui::bluetooth::Off{}; break;
      default: now = ui::bluetooth::Unavailable{st.text}; break;
    }
  }
  std::lock_guard lock(rt.view_mu);
  if (!(rt.status.bluetooth == now)) rt.status.bluetooth = std::move(now);
}

void refresh_lock_keys(Runtime& rt) {
  const LockState locks = rt.platform->lock_key_state();
  std::lock_guard lock(rt.engine_mu);
  rt.engine.caps_lock = locks.caps;
  rt.engine.num_lock = locks.num;
}

void refresh_keyboard_layouts(Runtime& rt) {
  auto layouts = rt.platform->keyboard_layouts();
  const bool same = rt.local_device->read([&](const DeviceInfo& d) { return d.keyboard_languages == layouts; });
  if (same) return;
  rt.local_device->write([&](DeviceInfo& d) { d.keyboard_languages = layouts; });
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::set_local_keyboard_languages(s, layouts);
  });
}

void refresh_battery(Runtime& rt) {
  const PowerStatus power = rt.platform->power_status();
  const bool known = power.charging != 2;
  const bool charging = known && power.charging == 1;
  std::optional<std::uint8_t> level;
  if (known) level = power.battery_percent;
  const bool same = rt.local_device->read([&](const DeviceInfo& d) {
    return d.battery == level && (!level || d.charging == charging);
  });
  if (same) return;
  rt.local_device->write([&](DeviceInfo& d) {
    d.battery = level;
    d.charging = charging;
  });
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::set_local_battery(s, level, charging);
  });
}

// On tenth ticks, or when an installation or the lock-screen switch asked for it:
// whether screens can be made here, the driver update on offer and the lock-screen
// service. True when whether screens can be made changed.
bool refresh_display_driver(Runtime& rt, std::uint64_t n) {
  const bool asked = rt.features.look_again.exchange(false);
  if (n % 10 != 0 && !asked) return false;
  Platform& p = *rt.platform;
  bool changed = false;
  if (!rt.features.driver_install_running.load()) {
    auto why = p.display_driver_status_text();
    std::shared_ptr<const video::DriverOffer> offer;
    if (!why) offer = p.check_display_driver();
    ui::Readiness extend = ui::capture::Ready{};
    if (why) extend = ui::capture::Unsupported{*why};
    std::optional<ui::DriverOffer> update;
    if (offer) {
      update = ui::DriverOffer{offer->installed ? std::optional(display::version_text(*offer->installed)) : std::nullopt,
                               display::version_text(offer->beside), offer->restart};
    }
    std::lock_guard lock(rt.view_mu);
    changed = !(rt.status.screen_extend == extend);
    rt.status.screen_extend = std::move(extend);
    rt.status.driver_update = std::move(update);
  }
  ui::LockScreen service = lock_screen_state(p.service_status());
  std::lock_guard lock(rt.view_mu);
  rt.status.lock_screen = std::move(service);
  return changed;
}

// Once a minute, off the runtime thread: how this computer can be woken, announced when it changed.
void look_at_wake_method(Runtime& rt) {
  const Instant now = rt.clock->now();
  {
    std::lock_guard lock(rt.tick_mu);
    if (now < rt.wake_looked_at || now - rt.wake_looked_at < std::chrono::minutes(1)) return;
    rt.wake_looked_at = now;
  }
  spawn_runtime_task(rt, [](Runtime& r) {
    auto ways = r.features.wake_info();
    if (r.local_device->read([&](const DeviceInfo& d) { return d.wake == ways; })) return;
    log::info(kTarget, "how to wake this computer changed: {} interfaces", ways.size());
    r.local_device->write([&](DeviceInfo& d) { d.wake = ways; });
    layout_transaction(r, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::set_local_wake(s, ways); });
  });
}

}  // namespace

void housekeeping_duties(Runtime& rt, std::uint64_t n) {
  if (rt.platform) {
    recover_capture(rt);
  }
  privacy::set_black_out(rt, std::nullopt);
  privacy::keep_curtain(rt);
  shared_clipboard::expire_offers(rt);
  updating::install_when_idle(rt);
  if (n % 10 == 0) reload_config(rt);
  if (rt.platform) {
    const bool capture = refresh_capture_support(rt);
    const bool extend = refresh_display_driver(rt, n);
    if (capture || extend) publish_screen_sharing(rt);
  }
  extend::expire_unwatched_made_screens(rt);
  {
    std::lock_guard lock(rt.view_mu);
    drop_aged(rt.status.extend_invites, rt.clock->system_ms(), 60'000, [](std::uint64_t t) { return t; });
  }
  driven::resume_screen_role(rt);
  driven::reask_on_display_change(rt);
  driven::reask_on_motion_change(rt);
  driven::resume_own_screen(rt);
  if (rt.platform) refresh_bluetooth(rt);
  driven::place_made_screens(rt);
  report_desk(rt);
  key_rules_for_front_app(rt, rt.platform ? rt.platform->front_app_id() : std::nullopt);
  refresh_paths_and_uses(rt, std::nullopt);
  note_keyboard_holder(rt);
  refresh_pending_asks(rt);
  if (rt.account_sync_pending.load()) account_sync::check_in_now(rt);
  if (rt.platform) {
    refresh_lock_keys(rt);
    refresh_local_screens(rt);
    refresh_keyboard_layouts(rt);
    refresh_battery(rt);
  }
  look_at_wake_method(rt);

  const std::uint64_t now = rt.clock->system_ms();
  std::lock_guard lock(rt.view_mu);
  ui::Status& s = rt.status;
  std::erase_if(s.ringing, [&](const auto& e) { return now >= e.second; });
  drop_aged(s.waking, now, 60'000, [](std::uint64_t t) { return t; });
  drop_aged(s.asked_to_update, now, 120'000, [](std::uint64_t t) { return t; });
  if (s.unsaved && (now > s.unsaved->since_ms ? now - s.unsaved->since_ms : 0) >= 86'400'000) s.unsaved.reset();
  if (rt.platform) {
    s.capture_running = rt.platform->input_hooks_running();
    s.permissions_ok = rt.platform->permissions_granted();
  }
  drop_aged(s.discovered, now, 10'000, [](const auto& v) { return v.second; });
  drop_aged(s.auth_failures, now, 30'000, [](const auto& v) { return std::get<2>(v); });
}

}  // namespace sk::runtime
