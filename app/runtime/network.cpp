// The network-event handler: what the connections tell the runtime, and the
// messages other computers send it.

#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/screens/driven.h"
#include "app/runtime/screens/mirroring.h"
#include "app/runtime/screens/watching.h"
#include "app/runtime/features.h"

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/history/history.h"
#include "app/runtime/reports/notes.h"
#include "app/window/tray/notice.h"
#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/nearby/announcement.h"
#include "core/net/trust/trust.h"

namespace sk::runtime {

namespace {

using M = protocol::Message;

ui::Link ui_link(const net::Link& l) { return ui::Link{l.rtt_ms, l.direct, l.public_relay, l.cable}; }

// Whether the path changed kind: direct against relayed, or which relay; the round trip does not count.
bool path_kind_changed(const ui::Link& was, const ui::Link& now) {
  return was.direct != now.direct || was.public_relay != now.public_relay;
}

std::uint64_t wall_ms(Runtime& rt) { return rt.clock->system_ms(); }

void send_or_drop(Runtime& rt, const std::string& to, M m) {
  if (!net::send_to_computer(*rt.net, to, std::move(m))) log::debug(kTarget, "dropping message for disconnected peer {}", to);
}

void resend_reports(Runtime& rt, const std::string& id) {
  {
    std::lock_guard lock(rt.features.keyboard_mu);
    if (auto& note = rt.features.keyboard_note; note && note->first == id)
      send_or_drop(rt, id, M{M::SecureInput{note->second}});
  }
  {
    std::lock_guard lock(rt.desk_report_mu);
    if (rt.desk_report.driver == id) send_or_drop(rt, id, M{M::Desk{rt.desk_report.desk}});
  }
  // Cleared, so the next check tells that computer again.
  std::lock_guard lock(rt.terminal_report_mu);
  if (rt.terminal_report.driver == id) rt.terminal_report = TerminalReport{};
}

void on_connected(Runtime& rt, net::event::Connected c) {
  const std::string id = c.device.id;
  {
    std::lock_guard lock(rt.serial_mu);
    auto& last = rt.connected_serial[id];
    last = std::max(last, c.serial);
  }
  // 1. The status maps.
  bool replaced;
  bool path_changed = false;
  {
    std::lock_guard lock(rt.view_mu);
    const ui::Link now = ui_link(c.link);
    auto it = rt.status.connected.find(id);
    replaced = it != rt.status.connected.end();
    path_changed = replaced && path_kind_changed(it->second, now);
    rt.status.connected[id] = now;
    rt.status.auth_failures.erase(id);
    rt.status.pair_requests.erase(id);
    rt.status.waking.erase(id);
  }
  // 2. A computer that changed its id keeps its place.
  if (c.previous_id && *c.previous_id != id) {
    layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
      ev = engine::replace_peer_id(s, *c.previous_id, id);
    });
  }
  // 3-5. A history session opens, shown and written at once.
  const auto path = connection_history::path_seen(c.route);
  connection_history::update(rt, connection_history::Write::Save, [&](history::Log& log) {
    history::open_session(log, wall_ms(rt), c.device, c.link.rtt_ms, path);
    return true;
  });
  // 6. The engine learns its record.
  const std::string name = c.device.name;
  const bool resumes = c.device.resumes_files;
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    ev = engine::set_peer_device(s, std::move(c.device));
  });
  // 7. Announced unless it comes back within the went-away wait, or in the first 45 s.
  bool announce = false;
  {
    std::lock_guard lock(rt.gone_mu);
    auto it = rt.gone_peers.find(id);
    if (it == rt.gone_peers.end()) {
      const Instant now = rt.clock->now();
      announce = now >= rt.started_at && now - rt.started_at >= std::chrono::seconds(45);
      rt.gone_peers[id] = GoneEntry{};
    } else {
      announce = it->second.state == GoneEntry::State::Announced;
      it->second = GoneEntry{};
    }
  }
  if (announce) show_notification(rt, "skerrivale-came-" + id, tray::notify_online(tray::Notice{true, {name}}));
  // 8. What the connections are used for, and the graph for the newcomer.
  refresh_paths_and_uses(rt, id);
  transfers::on_session_started(rt, id, resumes);
  routing::spawn_forwards_pass(rt);
  // 13. A new session in place of a live one: the reports it had are told again.
  if (replaced) resend_reports(rt, id);
  if (path_changed) mirroring::on_path_changed(rt, id);
  note_change(rt);
}

void on_disconnected(Runtime& rt, net::event::Disconnected d) {
  {
    std::lock_guard lock(rt.serial_mu);
    auto it = rt.connected_serial.find(d.id);
    if (it != rt.connected_serial.end() && d.serial < it->second) {
      log::debug(kTarget, "{} ended an earlier session ({}); it is connected again, so nothing changes",
                 identity::short_id(d.id), d.reason);
      return;
    }
  }
  log::info(kTarget, "peer {} disconnected: {} ({})", identity::short_id(d.id), d.reason, net::ended_as_name(d.ended));
  const std::string name = peer_display_name(rt, d.id);
  {
    // No entry is made here: a computer unpaired meanwhile had its entry taken away, and is
    // not announced as gone.
    std::lock_guard lock(rt.gone_mu);
    auto it = rt.gone_peers.find(d.id);
    if (it != rt.gone_peers.end() && it->second.state == GoneEntry::State::Online)
      it->second = GoneEntry{GoneEntry::State::Waiting, name, rt.clock->now()};
  }
  connection_history::update(rt, connection_history::Write::Save, [&](history::Log& log) {
    return history::end_session(log, wall_ms(rt), d.id, d.ended, d.reason);
  });
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.connected.erase(d.id);
    rt.status.secure_input_peers.erase(d.id);
    rt.status.desk_peers.erase(d.id);
    rt.status.input_asks.erase(d.id);
    rt.status.extend_invites.erase(d.id);
    rt.status.routing_for.erase(d.id);
    rt.status.paths.erase(d.id);
  }
  transfers::on_peer_transfers_gone(rt, d.id, transfers::peer_resumes_files(rt, d.id), true);
  // What it was offered went with it: when it comes back the same copy is offered again.
  shared_clipboard::forget_last_offer(rt, d.id);
  transfers::on_session_ended(rt, d.id);
  {
    std::lock_guard lock(rt.features.keyboard_mu);
    if (auto& note = rt.features.keyboard_note; note && note->first == d.id) note.reset();
  }
  {
    std::lock_guard lock(rt.desk_report_mu);
    if (rt.desk_report.driver == d.id) rt.desk_report.driver.reset();
  }
  const bool trusted = is_trusted_peer(rt, d.id);
  drop_screens_of(rt, d.id, trusted);
  laser_from_peer(rt, d.id, 0, 0, false);  // its dot goes when it held it
  drop_notes_from(rt, d.id);
  // A computer still trusted keeps its place and the time it was last seen.
  if (trusted) {
    {
      std::lock_guard lock(rt.config_mu);
      rt.config.last_seen[d.id] = wall_ms(rt);
    }
    (void)save_settings(rt);
  }
  const bool still = net::is_connected(*rt.net, d.id);
  layout_transaction(rt, [&](engine::EngineState& s, engine::Events& ev) {
    if (!still) {
      auto e = engine::peer_gone(s, d.id);
      ev.insert(ev.end(), e.begin(), e.end());
    }
    if (!trusted) {
      auto e = engine::forget_peer(s, d.id);
      ev.insert(ev.end(), e.begin(), e.end());
    }
  });
  routing::spawn_forwards_pass(rt);
  note_change(rt);
}

void on_link_changed(Runtime& rt, net::event::LinkChanged l) {
  bool path_changed = false;
  {
    std::lock_guard lock(rt.view_mu);
    auto it = rt.status.connected.find(l.id);
    if (it != rt.status.connected.end()) {
      const ui::Link now = ui_link(l.link);
      path_changed = path_kind_changed(it->second, now);
      it->second = now;
    }
  }
  if (path_changed) mirroring::on_path_changed(rt, l.id);
  const auto path = connection_history::path_seen(l.route);
  connection_history::update(rt, connection_history::Write::Publish, [&](history::Log& log) {
    history::note_session_path(log, l.id, l.link.rtt_ms, path);
    return true;
  });
}

// Requests that act on this computer's screens, input or windows: only a trusted
// computer may make them.
bool needs_trust(std::size_t variant) {
  switch (variant) {
    case 22: case 23: case 24:  // clipboard content and requests for it
    case 27: case 32: case 36: case 40: case 43: case 44: case 45: case 46: case 47: case 49:
      return true;
    default:
      return false;
  }
}

bool is_engine_variant(std::size_t v) {
  return v <= 18 || v == 21 || v == 22 || v == 38 || v == 50 || v == 51 || v == 55 || v == 56 || v == 58 ||
         v == 59;
}

bool is_input_variant(std::size_t v) { return (v >= 12 && v <= 16) || v == 18 || v == 51; }

void on_message(Runtime& rt, std::string from, M m) {
  const std::size_t v = m.index();
  if (needs_trust(v) && !is_trusted_peer(rt, from)) {
    bool first;
    {
      std::lock_guard lock(rt.warned_mu);
      first = rt.untrusted_warned.emplace(from, std::string(m.name())).second;
    }
    if (first)
      log::warn(kTarget, "{} sent {} without being trusted; ignored", peer_display_name(rt, from), m.name());
    return;
  }
  if (is_engine_variant(v)) {
    if (is_input_variant(v)) {
      layout_change_on_peer_event(rt, from, std::move(m));
      return;
    }
    if (auto* c = m.get<M::Clipboard>(); c && !shared_clipboard::on_clipboard_text(rt, from, c->value)) return;
    if (m.is<M::Leave>()) {
      {
        std::lock_guard lock(rt.view_mu);
        rt.status.secure_input_peers.erase(from);
        rt.status.desk_peers.erase(from);
      }
      laser_from_peer(rt, from, 0, 0, false);  // a dot it showed here goes with it
    } else if (auto* d = m.get<M::DeviceInfo>(); d && d->value.accepts_input) {
      std::lock_guard lock(rt.view_mu);
      rt.status.input_asks.erase(from);
    }
    const bool device_info = m.is<M::DeviceInfo>();
    layout_change_on_network_event(rt, from, std::move(m));
    // A new screen list may be the one a waiting switch to an own screen looks for.
    if (device_info) driven::resume_own_screen(rt);
    return;
  }
  if (transfers::on_message(rt, from, m)) return;
  if (auto* s = m.get<M::SecureInput>()) {
    std::lock_guard lock(rt.view_mu);
    if (s->app) rt.status.secure_input_peers[from] = *s->app;
    else rt.status.secure_input_peers.erase(from);
  } else if (auto* d = m.get<M::Desk>()) {
    std::lock_guard lock(rt.view_mu);
    if (d->showing == protocol::DeskKind::desktop) rt.status.desk_peers.erase(from);
    else rt.status.desk_peers[from] = d->showing;
  } else if (auto* r = m.get<M::InputRefused>()) {
    on_input_refused(rt, from, std::move(r->reason));
  } else if (m.is<M::WindowsRequest>()) {
    window_list::spawn_window_lister(rt, from);
    return;
  } else if (auto* note = m.get<M::Notification>()) {
    ui::Note n{from, peer_display_name(rt, from), note->key, note->app, note->title, note->body,
               note->when_ms, note->can_reply, std::nullopt};
    notes::receive_note(rt, from, std::move(n), note->icon);
    return;
  } else if (auto* icon = m.get<M::NotificationIcon>()) {
    notes::receive_note_icon(rt, from, icon->key, icon->png);
    return;
  } else if (auto* gone = m.get<M::NotificationGone>()) {
    notes::remove_note(rt, from, gone->key);
    return;
  } else if (m.is<M::ExtendInvite>()) {
    driven::on_extend_invite(rt, from);
    return;
  } else if (auto* ask = m.get<M::ExtendRequest>()) {
    extend::make_extended_screen(rt, from, *ask);
    return;
  } else if (auto* ready = m.get<M::ExtendReady>()) {
    driven::on_new_screen_made(rt, from, ready->monitor);
    return;
  } else if (auto* er = m.get<M::ExtendRefused>()) {
    driven::on_extend_refused(rt, from, std::move(er->reason));
    return;
  } else if (auto* pr = m.get<M::PrivacyRequest>()) {
    privacy::on_privacy_request(rt, from, pr->on);
    return;
  } else if (auto* ps = m.get<M::PrivacyState>()) {
    on_privacy_state(rt, from, ps->on, std::move(ps->reason));
  } else if (auto* w = m.get<M::Wake>()) {
    on_wake_asked(rt, from, w->target);
  } else if (m.is<M::CheckForUpdate>()) {
    on_update_asked(rt, from);
  } else if (auto* ring = m.get<M::Ring>()) {
    ring_from_peer(rt, from, ring->on);
    return;
  } else if (auto* dot = m.get<M::Laser>()) {
    laser_from_peer(rt, from, dot->x, dot->y, dot->on);
    return;
  } else if (auto* p = m.get<M::Paths>()) {
    std::lock_guard lock(rt.view_mu);
    rt.status.paths[from] = p->value;
  } else if (auto* o = m.get<M::ClipboardOffer>()) {
    shared_clipboard::apply_remote_clipboard(rt, from, o->seq, std::move(o->items));
  } else if (auto* mr = m.get<M::MirrorRequest>()) {
    mirroring::on_mirror_request(rt, from, std::move(*mr));
    return;
  } else if (auto* kf = m.get<M::MirrorKeyframe>()) {
    mirroring::on_watcher_keyframe(rt, from, kf->monitor);
    return;
  } else if (auto* quit = m.get<M::MirrorStop>(); quit && quit->from_source != true) {
    // From a watcher of a screen here. One that leaves its side unsaid and matches no stream
    // here is about our own watch; one that says it comes from a watcher never is.
    if (mirroring::stream_ended(rt, from, quit->monitor))
      log::info(kTarget, "{} stopped watching a screen: {}", peer_display_name(rt, from), quit->reason);
    else if (!quit->from_source)
      watching::on_mirror_stopped(rt, from, quit->monitor, std::move(quit->reason));
  } else if (auto* ms = m.get<M::MirrorStarted>()) {
    watching::start_watching(rt, from, ms->monitor, video::MirrorPlan{ms->width, ms->height, ms->fps, 100}, ms->codec,
                             ms->relayed);
  } else if (auto* mp = m.get<M::MirrorPointer>()) {
    watching::on_mirror_pointer(rt, from, *mp);
    return;
  } else if (auto* mt = m.get<M::MirrorTiming>()) {
    watching::on_mirror_timing(rt, from, *mt);
    return;
  } else if (auto* stop = m.get<M::MirrorStop>(); stop && stop->from_source.value_or(true)) {
    // From the watched computer: the watch of that screen ends with its reason.
    watching::on_mirror_stopped(rt, from, stop->monitor, std::move(stop->reason));
  } else {
    // The sender learns nothing from it; its abilities said this computer does not do it.
    refuse_unavailable(rt, m.name());
    return;
  }
  note_change(rt);
}

}  // namespace

void on_network_event(Runtime& rt, net::NetEvent ev) {
  namespace e = net::event;
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, e::EndpointBound>) {
          std::lock_guard lock(rt.view_mu);
          rt.status.endpoint = std::make_pair(x.id, x.port);
        } else if constexpr (std::is_same_v<T, e::NetworkFailed>) {
          std::lock_guard lock(rt.view_mu);
          rt.status.net_error = x.text;
        } else if constexpr (std::is_same_v<T, e::RelayChanged>) {
          std::lock_guard lock(rt.view_mu);
          rt.status.relay = std::make_pair(x.url, x.current);
        } else if constexpr (std::is_same_v<T, e::Discovered>) {
          ui::Discovered d{x.value.id, x.value.name, nearby::address_text(x.value.addr), x.value.protocol,
                           x.value.app_version.value_or(std::string())};
          std::lock_guard lock(rt.view_mu);
          auto& slot = rt.status.discovered[d.id];
          const bool same = slot.first == d;
          slot = {std::move(d), wall_ms(rt)};
          if (same) return;
        } else if constexpr (std::is_same_v<T, e::Connected>) {
          on_connected(rt, std::move(x));
          return;
        } else if constexpr (std::is_same_v<T, e::Disconnected>) {
          on_disconnected(rt, std::move(x));
          return;
        } else if constexpr (std::is_same_v<T, e::LinkChanged>) {
          on_link_changed(rt, std::move(x));
        } else if constexpr (std::is_same_v<T, e::Refused>) {
          // The computer turned away may have joined the account meanwhile.
          if (x.by_us) (void)account_sync::maybe_check_in(rt, std::chrono::seconds(30));
          connection_history::record_connection(rt, x.id, x.name, history::EndReason::Refused, x.reason);
          std::lock_guard lock(rt.view_mu);
          rt.status.auth_failures[x.id] = {x.name, ui::Refusal{x.reason, x.by_us}, wall_ms(rt)};
        } else if constexpr (std::is_same_v<T, e::VersionMismatch>) {
          connection_history::record_connection(rt, x.id, peer_display_name(rt, x.id), history::EndReason::Mismatch,
                                                "it runs a version this one cannot talk to");
        } else if constexpr (std::is_same_v<T, e::AskArrived>) {
          std::lock_guard lock(rt.view_mu);
          rt.status.pair_requests[x.id] = {ui::Asker{x.asker.name, x.asker.os, x.asker.introduced_by}, wall_ms(rt)};
        } else if constexpr (std::is_same_v<T, e::AskEnded>) {
          std::lock_guard lock(rt.view_mu);
          rt.status.pair_requests.erase(x.id);
        } else if constexpr (std::is_same_v<T, e::Paired>) {
          log::info(kTarget, "paired with {} ({})", x.value.name, identity::short_id(x.id));
          update_pairing(rt);
          net::remove_and_notify(*rt.net, x.id);
        } else if constexpr (std::is_same_v<T, e::Unpaired>) {
          on_unpaired(rt, x.id);
        } else if constexpr (std::is_same_v<T, e::BlockedChanged>) {
          log::info(kTarget, "blocked list changed for {}", identity::short_id(x.id));
          update_pairing(rt);
          std::lock_guard lock(rt.view_mu);
          rt.status.pair_requests.erase(x.id);
        } else if constexpr (std::is_same_v<T, e::TrustChanged>) {
          update_pairing(rt);
        } else if constexpr (std::is_same_v<T, e::ItemArrived>) {
          transfers::on_item_arrived(rt, std::move(x));
          return;
        } else if constexpr (std::is_same_v<T, e::ScreenFrame>) {
          on_screen_frame(rt, std::move(x));
          return;
        } else if constexpr (std::is_same_v<T, e::RoutingThrough>) {
          routing::on_routing_through(rt, x);
          return;
        } else if constexpr (std::is_same_v<T, e::Message>) {
          on_message(rt, std::move(x.id), std::move(x.message));
          return;
        } else {
          static_assert(sizeof(T) == 0, "a network event without its handler");
        }
        note_change(rt);
      },
      ev);
}

}  // namespace sk::runtime
