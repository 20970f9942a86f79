// Black-outs of this computer's screens: who holds one, the curtain that covers
// the screens while one holds, and what the watchers are told when it changes.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/video/streams.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime::privacy {

namespace {

constexpr const char* kPrivacyTarget = "skerrivale::runtime::privacy";
using M = protocol::Message;

void send(Runtime& rt, const std::string& to, M m) {
  if (!net::send_to_computer(*rt.net, to, std::move(m)))
    log::debug(kTarget, "dropping message for disconnected peer {}", to);
}

std::vector<std::string> display_names(Runtime& rt, const std::vector<std::string>& ids) {
  std::vector<std::string> names;
  names.reserve(ids.size());
  for (const auto& id : ids) names.push_back(peer_display_name(rt, id));
  return names;
}

std::string device_name(Runtime& rt) {
  std::lock_guard lock(rt.config_mu);
  return rt.config.device_name;
}

bool holds(const std::optional<std::vector<std::string>>& holders, const std::string& id) {
  return holders && std::find(holders->begin(), holders->end(), id) != holders->end();
}

void lock_computer(Runtime& rt) {
  if (rt.features.lock_computer) rt.features.lock_computer();
  else overlay::lock_session();
}

}  // namespace

bool curtain_is_up(Runtime& rt) {
  if (rt.features.overlay_curtain_up) return rt.features.overlay_curtain_up();
  return overlay::process_overlay().curtain_is_up();
}

void curtain_lease(Runtime& rt, std::optional<std::string> names) {
  if (rt.features.overlay_curtain) rt.features.overlay_curtain(std::move(names));
  else (void)overlay::process_overlay().curtain_lease(std::move(names));
}

void renew_curtain_lease(Runtime& rt) {
  if (rt.features.overlay_renew) rt.features.overlay_renew();
  else overlay::process_overlay().renew_curtain_lease();
}

void set_black_out(Runtime& rt, const std::optional<std::string>& reason) {
  std::vector<std::string> before, after;
  video::BlackoutChange change;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    auto& s = rt.screens.outgoing;
    if (s.blackout_holders) before = *s.blackout_holders;
    change = video::recompute_blackout(s, rt.clock->system_ms());
    if (s.blackout_holders) after = *s.blackout_holders;
  }
  using Kind = video::BlackoutChange::Kind;
  if (change.kind == Kind::Unchanged) return;
  if (change.kind == Kind::Held) {
    auto names = display_names(rt, change.holders);
    const std::string joined = fmt::format("{}", fmt::join(names, ", "));
    log::info(kPrivacyTarget, "this computer's screens are blacked out for {}", joined);
    curtain_lease(rt, joined);
    if (rt.platform) rt.platform->set_pointer_frozen(true);
    layout_transaction(rt, [](engine::EngineState& s, engine::Events& ev) {
      if (s.blacked_out) return;
      s.blacked_out = true;
      ev.push_back(engine::EngineEvent::ViewChanged{});
      if (s.mode.is_remote()) engine::bring_pointer_home(s, ev);
    });
    std::lock_guard lock(rt.view_mu);
    rt.status.curtain = std::move(names);
  } else {
    curtain_lease(rt, std::nullopt);
    if (rt.platform) rt.platform->set_pointer_frozen(false);
    layout_transaction(rt, [](engine::EngineState& s, engine::Events& ev) {
      if (!s.blacked_out) return;
      s.blacked_out = false;
      ev.push_back(engine::EngineEvent::ViewChanged{});
    });
    {
      std::lock_guard lock(rt.view_mu);
      rt.status.curtain.clear();
    }
    bool lock_after;
    {
      std::lock_guard lock(rt.config_mu);
      lock_after = rt.config.lock_after_blackout;
    }
    if (change.lock && lock_after) {
      log::info(kPrivacyTarget, "the watching that blacked out the screens has ended: locking this computer");
      lock_computer(rt);
    } else {
      log::info(kPrivacyTarget, "this computer's screens are back");
    }
  }
  for (const auto& id : after)
    if (std::find(before.begin(), before.end(), id) == before.end()) send(rt, id, M{M::PrivacyState{true, std::nullopt}});
  for (const auto& id : before)
    if (std::find(after.begin(), after.end(), id) == after.end()) send(rt, id, M{M::PrivacyState{false, reason}});
  note_change(rt);
}

void on_privacy_request(Runtime& rt, const std::string& from, bool on) {
  const bool allowed = rt.local_device->read([](const DeviceInfo& d) { return d.privacy; });
  video::BlackoutAnswer answer;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    answer = video::request_blackout(rt.screens.outgoing, from, on, allowed);
  }
  if (answer != video::BlackoutAnswer::Accepted) {
    std::string why = video::blackout_answer_text(answer, device_name(rt));
    log::info(kPrivacyTarget, "not blacking out the screens for {}: {}", peer_display_name(rt, from), why);
    send(rt, from, M{M::PrivacyState{false, std::move(why)}});
    return;
  }
  bool was, is;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    was = holds(rt.screens.outgoing.blackout_holders, from);
  }
  set_black_out(rt, std::nullopt);
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    is = holds(rt.screens.outgoing.blackout_holders, from);
  }
  // A change was told by set_black_out; otherwise the asker hears where it stands.
  if (is == was) send(rt, from, M{M::PrivacyState{is, std::nullopt}});
}

void keep_curtain(Runtime& rt) {
  std::optional<std::vector<std::string>> holders;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    holders = rt.screens.outgoing.blackout_holders;
  }
  if (!holders) return;
  if (curtain_is_up(rt)) {
    renew_curtain_lease(rt);
    return;
  }
  {
    std::lock_guard lock(rt.engine_mu);
    if (!rt.engine.blacked_out) return;
  }
  const std::string joined = fmt::format("{}", fmt::join(display_names(rt, *holders), ", "));
  log::warn(kTarget, "the curtain's lease ran out while it was still wanted; putting it back");
  curtain_lease(rt, joined);
}

void escape_chord(Runtime& rt) {
  log::info(kTarget, "the escape chord was pressed here: the screens come back");
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    video::bring_screens_back(rt.screens.outgoing);
  }
  set_black_out(rt, fmt::format("Somebody at {} brought its screens back.", device_name(rt)));
}

void blackout_not_allowed(Runtime& rt) {
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    video::clear_blackout_requests(rt.screens.outgoing);
  }
  set_black_out(rt, fmt::format("{} no longer lets its screens be blacked out.", device_name(rt)));
}

}  // namespace sk::runtime::privacy
