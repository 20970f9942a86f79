// Peer requests the runtime answers itself, and the clean-up after a computer
// leaves the trust group.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/runtime/runtime.h"
#include "app/runtime/updates/updating.h"
#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/config/rules.h"

namespace sk::runtime {

void on_update_asked(Runtime& rt, const std::string& from) {
  const std::string d = peer_display_name(rt, from);
  if (!is_trusted_peer(rt, from)) {
    log::warn(kTarget, "{} asked this computer to look for an update without being trusted; ignored", d);
    return;
  }
  {
    std::lock_guard lock(rt.update_ask_mu);
    const Instant now = rt.clock->now();
    const bool taken = !rt.update_asked_at ||
                       (now >= *rt.update_asked_at && now - *rt.update_asked_at >= std::chrono::seconds(300));
    if (!taken) {
      log::info(kTarget, "{} asked this computer to look for an update again; it looked a moment ago", d);
      return;
    }
    rt.update_asked_at = now;
  }
  log::info(kTarget, "{} asked this computer to look for an update", d);
  if (auto u = updating::updater_of(rt)) u->look_now.notify_one();
  std::lock_guard lock(rt.view_mu);
  rt.status.update_asks += 1;
  // The name, not the id: the update line shows it as it stands, and it is the
  // name known when the ask came, even for a computer forgotten since.
  rt.status.update_asked_by = d;
}

void on_wake_asked(Runtime& rt, const std::string& from, const std::string& target) {
  std::optional<DeviceInfo> device;
  {
    std::lock_guard lock(rt.engine_mu);
    if (auto it = rt.engine.peers.find(target); it != rt.engine.peers.end()) device = it->second;
    else if (auto k = rt.engine.known.find(target); k != rt.engine.known.end()) device = k->second;
  }
  const bool connected = net::is_connected(*rt.net, target);
  const std::string asker_name = peer_display_name(rt, from);
  const std::string target_name = peer_display_name(rt, target);
  std::set<std::string> trusted;
  rt.shared_paired->read([&](const net::PairedMap& m) {
    for (const auto& [id, p] : m) trusted.insert(id);
  });
  (void)wake::wake_computer(rt.features.wake_mu, rt.features.wakes, trusted, from, target, device, connected,
                            target_name, asker_name, rt.clock->system_ms(), rt.features.wake_sender);
}

void on_input_refused(Runtime& rt, const std::string& from, std::string text) {
  log::info(kTarget, "{} will not be driven: {}", peer_display_name(rt, from), text);
  std::lock_guard lock(rt.view_mu);
  auto it = rt.status.input_asks.find(from);
  if (it != rt.status.input_asks.end()) it->second.refused = std::move(text);
}

void on_privacy_state(Runtime& rt, const std::string& from, bool blacked_out, std::optional<std::string> note) {
  {
    std::lock_guard lock(rt.screens.watching_mu);
    auto& w = rt.screens.watching;
    if (!w || w->shown.peer != from) return;
    w->shown.blackout = blacked_out;
    w->shown.blackout_note = note;
  }
  const std::string d = peer_display_name(rt, from);
  if (note) log::info(kTarget, "{}: {}", d, *note);
  else log::info(kTarget, "{}'s screens are {}", d, blacked_out ? "blacked out" : "showing");
  driven::keep_display_on(rt);
}

void on_unpaired(Runtime& rt, const std::string& id) {
  log::info(kTarget, "unpaired {}", identity::short_id(id));
  {
    std::lock_guard lock(rt.gone_mu);
    rt.gone_peers.erase(id);
  }
  const std::string name = peer_display_name(rt, id);
  update_pairing(rt);
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) { ev = engine::forget_peer(s, id); });

  // Applied, not only saved: the route and the forwards through it stop now. Routes are not
  // among the preferences the account shares, so their stamp stays, or this computer's
  // preferences would win over newer ones made elsewhere.
  RoutesStopped stopped;
  save_and_apply_settings(rt, [&](Config& c) { stopped = config::stop_routes_through(c, id); });

  if (!stopped.internet_via_cleared && stopped.stopped_ports.empty()) return;
  const std::string ports = fmt::format("{}", fmt::join(stopped.stopped_ports, ", "));
  std::string notice;
  if (stopped.stopped_ports.empty())
    notice = fmt::format(
        "{} is no longer one of your computers, so this computer's traffic goes out on its own connection again.",
        name);
  else if (stopped.internet_via_cleared)
    notice = fmt::format(
        "{} is no longer one of your computers, so this computer's traffic goes out on its own connection again, "
        "and the forwards through it (port {}) are switched off.",
        name, ports);
  else
    notice = fmt::format("{} is no longer one of your computers, so the forwards through it (port {}) are switched off.",
                         name, ports);
  log::info("skerrivale::runtime::routing", "{}", notice);
  std::lock_guard lock(rt.view_mu);
  rt.status.routes_dropped = std::move(notice);
}

}  // namespace sk::runtime
