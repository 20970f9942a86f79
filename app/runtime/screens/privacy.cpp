// Black-outs of this computer's screens: who holds one, the curtain that covers
// the screens while one holds, and what the watchers are told when it changes.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/video/streams.h"
#include "platform/overlay/overlay.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sk::runtime {

overlay::Overlay& overlay_of(Runtime& rt) {
  return rt.features.overlay ? *rt.features.overlay : overlay::process_overlay();
}

}  // namespace sk::runtime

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
  return overlay_of(rt).curtain_is_up();
}

bool curtain_lease(Runtime& rt, std::optional<std::string> names) {
  if (rt.features.overlay_curtain) {
    const bool up = names.has_value();
    rt.features.overlay_curtain(std::move(names));
    return !up || curtain_is_up(rt);
  }
  return overlay_of(rt).curtain_lease(std::move(names));
}

void renew_curtain_lease(Runtime& rt) {
  if (rt.features.overlay_renew) rt.features.overlay_renew();
  else overlay_of(rt).renew_curtain_lease();
}

namespace {

// The overlay's own thread lays the curtain over the monitors a moment after the
// lease: this waits for that, as long as the curtain stays wanted, up to 2 s.
bool curtain_covers(Runtime& rt) {
  if (rt.features.overlay_curtain) return curtain_is_up(rt);
  overlay::Overlay& o = overlay_of(rt);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!o.curtain_covers()) {
    if (!o.curtain_is_up() || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool hides_from_capture(Runtime& rt) {
  return rt.features.overlay_curtain ? true : overlay_of(rt).hides_from_capture();
}

// The curtain down, the pointer free again, and the lock when it is due.
void end_black_out(Runtime& rt, bool lock) {
  (void)curtain_lease(rt, std::nullopt);
  if (rt.platform) rt.platform->set_pointer_frozen(false);
  layout_transaction(rt, [](engine::EngineState& s, engine::Events& ev) {
    if (!s.blacked_out) return;
    s.blacked_out = false;
    ev.push_back(engine::EngineEvent::ViewChanged{});
  });
  {
    std::lock_guard l(rt.view_mu);
    rt.status.curtain.clear();
  }
  bool lock_after;
  {
    std::lock_guard l(rt.config_mu);
    lock_after = rt.config.lock_after_blackout;
  }
  if (lock && lock_after) {
    log::info(kPrivacyTarget, "the watching that blacked out the screens has ended: locking this computer");
    lock_computer(rt);
  } else {
    log::info(kPrivacyTarget, "this computer's screens are back");
  }
}

// A black-out that the curtain cannot cover is no black-out: it ends for every
// holder, and this computer locks as a black-out's end would lock it.
std::vector<std::string> black_out_failed(Runtime& rt, std::vector<std::string> holders) {
  log::warn(kPrivacyTarget, "the curtain cannot cover this computer's screens, so their black-out ends");
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    video::clear_blackout_requests(rt.screens.outgoing);
    (void)video::recompute_blackout(rt.screens.outgoing, rt.clock->system_ms());
  }
  // Cleared requests end a black-out without the lock; this end locks as any other would.
  end_black_out(rt, true);
  const std::string reason = fmt::format("{} could not keep its screens blacked out.", device_name(rt));
  for (const auto& id : holders) send(rt, id, M{M::PrivacyState{false, reason}});
  note_change(rt);
  return holders;
}

// Applies a new answer to who holds the black-out; returns the watchers it told.
std::vector<std::string> apply_black_out(Runtime& rt, const std::optional<std::string>& reason) {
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
  if (change.kind == Kind::Unchanged) return {};
  if (change.kind == Kind::Held) {
    auto names = display_names(rt, change.holders);
    const std::string joined = fmt::format("{}", fmt::join(names, ", "));
    log::info(kPrivacyTarget, "this computer's screens are blacked out for {}", joined);
    if (!curtain_lease(rt, joined) || !curtain_covers(rt) || !hides_from_capture(rt)) {
      for (const auto& id : before)
        if (std::find(after.begin(), after.end(), id) == after.end()) after.push_back(id);
      return black_out_failed(rt, std::move(after));
    }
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
    end_black_out(rt, change.lock);
  }
  std::vector<std::string> told;
  for (const auto& id : after)
    if (std::find(before.begin(), before.end(), id) == before.end()) {
      send(rt, id, M{M::PrivacyState{true, std::nullopt}});
      told.push_back(id);
    }
  for (const auto& id : before)
    if (std::find(after.begin(), after.end(), id) == after.end()) {
      send(rt, id, M{M::PrivacyState{false, reason}});
      told.push_back(id);
    }
  note_change(rt);
  return told;
}

}  // namespace

void set_black_out(Runtime& rt, const std::optional<std::string>& reason) { (void)apply_black_out(rt, reason); }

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
  const auto told = apply_black_out(rt, std::nullopt);
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    is = holds(rt.screens.outgoing.blackout_holders, from);
  }
  // A change was told above; otherwise the asker hears where it stands.
  if (is == was && std::find(told.begin(), told.end(), from) == told.end())
    send(rt, from, M{M::PrivacyState{is, std::nullopt}});
}

void keep_curtain(Runtime& rt) {
  std::optional<std::vector<std::string>> holders;
  {
    std::lock_guard lock(rt.screens.outgoing_mu);
    holders = rt.screens.outgoing.blackout_holders;
  }
  if (!holders) return;
  if (!hides_from_capture(rt)) {
    (void)black_out_failed(rt, std::move(*holders));
    return;
  }
  if (curtain_is_up(rt)) {
    renew_curtain_lease(rt);
    if (!curtain_covers(rt)) (void)black_out_failed(rt, std::move(*holders));
    return;
  }
  {
    std::lock_guard lock(rt.engine_mu);
    if (!rt.engine.blacked_out) return;
  }
  const std::string joined = fmt::format("{}", fmt::join(display_names(rt, *holders), ", "));
  log::warn(kTarget, "the curtain's lease ran out while it was still wanted; putting it back");
  if (!curtain_lease(rt, joined) || !curtain_covers(rt)) (void)black_out_failed(rt, std::move(*holders));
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

void ask_black_out(Runtime& rt, bool on) {
  std::optional<std::string> peer;
  {
    std::lock_guard lock(rt.screens.watching_mu);
    if (!rt.screens.watching) return;
    rt.screens.watching->shown.blackout_note.reset();
    peer = rt.screens.watching->shown.peer;
  }
  log::info(kTarget, "asking {} to {} its screens", peer_display_name(rt, *peer), on ? "black out" : "show");
  if (!net::send_to_computer(*rt.net, *peer, M{M::PrivacyRequest{on}})) {
    std::lock_guard lock(rt.screens.watching_mu);
    if (rt.screens.watching) rt.screens.watching->shown.blackout_note = "That computer is not connected.";
  }
  driven::keep_display_on(rt);
}

}  // namespace sk::runtime::privacy
