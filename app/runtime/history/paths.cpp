// What each connection is used for, into the history, and this computer's link
// graph, kept in the status and sent to the peers when it really changed.

#include <algorithm>

#include "app/runtime/history/history.h"
#include "app/runtime/runtime.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::runtime {

namespace {

using history::UseKind;

struct WatchDetail {
  std::string peer;
  UseKind kind;
  std::optional<std::string> codec;
  std::uint32_t width = 0, height = 0;
};

protocol::Paths without_rtts(protocol::Paths p) {
  for (auto& l : p.links) l.rtt_ms.reset();
  return p;
}

}  // namespace

bool paths_differ(const protocol::Paths& old_paths, const protocol::Paths& new_paths) {
  if (without_rtts(old_paths) != without_rtts(new_paths)) return true;
  const std::size_t n = std::min(old_paths.links.size(), new_paths.links.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = old_paths.links[i].rtt_ms;
    const auto& b = new_paths.links[i].rtt_ms;
    if (a.has_value() != b.has_value()) return true;
    if (!a) continue;
    const std::uint32_t threshold = std::max<std::uint32_t>(5, *a / 5);
    const std::uint32_t diff = *a > *b ? *a - *b : *b - *a;
    if (diff >= threshold) return true;
  }
  return false;
}

void refresh_paths_and_uses(Runtime& rt, const std::optional<std::string>& new_peer) {
  protocol::Paths graph;
  {
    std::lock_guard lock(rt.engine_mu);
    const auto snap = snapshot_layout(rt.engine);
    graph.driving = snap.driven;
    graph.driven_by = snap.driving;
  }
  // Input sent through a watched picture drives that computer too; a phone has no
  // picture peer in the engine, so the drive itself is asked.
  if (!graph.driving) {
    std::lock_guard lock(rt.crossing_mu);
    graph.driving = rt.features.picture_drive.peer;
  }
  {
    std::lock_guard view(rt.view_mu);
    for (const auto& [id, monitor, plan] : rt.status.mirroring)
      if (std::find(graph.watched_by.begin(), graph.watched_by.end(), id) == graph.watched_by.end())
        graph.watched_by.push_back(id);
    for (const auto& [id, link] : rt.status.connected) graph.links.push_back({id, link.direct, link.rtt_ms});
    if (rt.status.relay && rt.status.relay->second) graph.relay = rt.status.relay->first.value_or(std::string());
    if (rt.status.watching) graph.watching = rt.status.watching->peer;
    std::lock_guard config(rt.config_mu);
    graph.internet_via = rt.config.internet_via;
  }

  history::UseSet uses;
  std::vector<WatchDetail> details;
  // Each forwarded connection opened since the last refresh, by its computer.
  const std::map<std::string, std::uint64_t> forwarded = net::take_forwards_opened(*rt.net);
  {
    std::lock_guard view(rt.view_mu);
    const ui::Status& s = rt.status;
    if (graph.driving) uses.emplace(*graph.driving, UseKind::pointer_out);
    if (graph.driven_by) uses.emplace(*graph.driven_by, UseKind::pointer_in);
    if (s.watching) {
      const UseKind k = s.driver == s.watching->peer ? UseKind::extend_in : UseKind::watch_out;
      uses.emplace(s.watching->peer, k);
      if (s.watching->plan) {
        std::optional<std::string> codec;
        if (s.watching->decode) codec = s.watching->decode->codec;
        details.push_back({s.watching->peer, k, codec, s.watching->plan->width, s.watching->plan->height});
      }
    }
    for (const auto& [id, monitor, plan] : s.mirroring) {
      const UseKind k = s.extended.count(id) ? UseKind::extend_out : UseKind::watch_in;
      uses.emplace(id, k);
      details.push_back({id, k, std::nullopt, plan.width, plan.height});
    }
    if (graph.internet_via && s.routing && s.routing->via == *graph.internet_via)
      uses.emplace(*graph.internet_via, UseKind::internet_out);
    for (const auto& [id, count] : s.routing_for)
      if (count != 0) uses.emplace(id, UseKind::internet_in);
  }

  connection_history::update(rt, connection_history::Write::Publish, [&](history::Log& log) {
    bool changed = history::record_uses(log, rt.clock->system_ms(), uses);
    for (const auto& d : details) history::touch_session(log, d.peer, d.kind, d.codec, d.width, d.height);
    for (const auto& [id, opened] : forwarded) {
      if (history::Session* s = history::open_session_of(log, id)) history::use_entry(*s, UseKind::forward).out += opened;
    }
    return changed || !forwarded.empty();
  });

  bool stored = false;
  {
    std::lock_guard view(rt.view_mu);
    auto it = rt.status.paths.find(rt.net->own_id);
    if (it == rt.status.paths.end() || paths_differ(it->second, graph)) {
      rt.status.paths[rt.net->own_id] = graph;
      stored = true;
    }
  }
  if (stored) note_change(rt);

  bool send_all;
  {
    std::lock_guard lock(rt.last_paths_mu);
    send_all = !rt.last_sent_paths || paths_differ(*rt.last_sent_paths, graph);
  }
  if (send_all) {
    net::send_to_all(*rt.net, protocol::Message{protocol::Message::Paths{graph}});
    std::lock_guard lock(rt.last_paths_mu);
    rt.last_sent_paths = graph;
  } else if (new_peer) {
    net::send_to_computer(*rt.net, *new_peer, protocol::Message{protocol::Message::Paths{graph}});
  }
}

}  // namespace sk::runtime
