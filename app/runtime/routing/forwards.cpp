// The forwards pass: the settings' port forwards brought in line with what runs and with the
// computers connected now, and their states published for the window.

#include <set>

#include <fmt/format.h>

#include "app/runtime/features.h"
#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/kit/task.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::runtime::routing {

namespace {

using ForwardStates = std::map<std::uint16_t, ui::ForwardState>;

// Returns a pointer into the state itself, valid only while that state is neither changed nor
// moved; null for every state but Failed.
const std::string* failure_text(const ui::ForwardState& s) {
  if (const auto* f = std::get_if<ui::forward_state::Failed>(&s)) return &f->why;
  return nullptr;
}

}  // namespace

// One pass stops what no longer fits, starts what is missing, then publishes a state for each
// configured port. The runtime is taken by shared pointer so that it outlives the waits.
asio::awaitable<void> routing_forwards_task(std::shared_ptr<Runtime> rt) {
  RoutingTables& t = *rt->routing_tables;
  // Taken before the settings are read, so passes run one after another and one that had to wait
  // works from the newest settings.
  auto held = co_await t.forward_table_mu.lock();
  std::vector<Forward> wanted;
  {
    std::lock_guard lock(rt->config_mu);
    wanted = rt->config.forwards;
  }
  std::set<std::string> connected;
  {
    std::lock_guard lock(rt->view_mu);
    for (const auto& [id, _] : rt->status.connected) connected.insert(id);
  }
  // What no longer matches an enabled entry of a connected computer stops.
  std::vector<std::uint16_t> going;
  // Ports are collected first, because taking entries out during this loop would invalidate its
  // iterator.
  for (const auto& [port, running] : t.forward_table) {
    // The whole entry is compared, so a new host on the same local port also stops the old
    // listener.
    const bool kept = running.forward.enabled && connected.count(running.forward.peer) &&
                      std::find(wanted.begin(), wanted.end(), running.forward) != wanted.end();
    if (!kept) going.push_back(port);
  }
  for (std::uint16_t port : going) {
    // The entry leaves the table before the wait; f points into the node, which lives to the end
    // of this round.
    auto node = t.forward_table.extract(port);
    const Forward& f = node.mapped().forward;
    log::info(kTarget, "no longer forwarding port {} to {}:{}", f.local_port, f.host, f.port);
    // (Awaited by name: GCC 12 mishandles temporaries with destructors inside co_await.)
    auto stopping = proxy::stop_proxy(std::move(node.mapped().proxy));
    co_await std::move(stopping);
  }

  auto ex = executor_of(*rt);
  ForwardStates states;
  for (const Forward& f : wanted) {
    // The first enabled entry owns its port. With two enabled entries on 8080, the second is
    // skipped even if the first is only waiting for its computer.
    if (!f.enabled || states.count(f.local_port)) continue;
    if (!connected.count(f.peer)) {
      states[f.local_port] = ui::forward_state::Waiting{};
      continue;
    }
    auto it = t.forward_table.find(f.local_port);
    if (it != t.forward_table.end()) {
      if (it->second.forward == f) {
        states[f.local_port] = ui::forward_state::Listening{proxy::read_shared_state(*it->second.proxy.stats())};
        continue;
      }
      // Another entry on this port ran before the first enabled one.
      auto node = t.forward_table.extract(it);
      auto stopping = proxy::stop_proxy(std::move(node.mapped().proxy));
      co_await std::move(stopping);
    }
    auto started = ex ? proxy::serve_local_port(*ex, f.local_port, proxy::mode::ForwardTo{f.host, f.port},
                                                net::tunnel_opener(rt->net, f.peer), t.owner_check)
                      : Result<proxy::LocalProxy>(Error("the runtime is not running"));
    if (!started.ok()) {
      states[f.local_port] = ui::forward_state::Failed{
          fmt::format("Port {} could not be listened on: {}", f.local_port, started.error().to_string())};
      continue;
    }
    log::info(kTarget, "forwarding port {} to {}:{} through {}", f.local_port, f.host, f.port,
              peer_display_name(*rt, f.peer));
    // Read before the next line moves the proxy into the table.
    states[f.local_port] = ui::forward_state::Listening{proxy::read_shared_state(*started.value().stats())};
    t.forward_table.emplace(f.local_port, RunningForward{f, std::move(started.value())});
  }
  // Comes last, so a disabled entry cannot hide the state of an enabled one on the same port.
  for (const Forward& f : wanted)
    if (!states.count(f.local_port)) states[f.local_port] = ui::forward_state::Off{};
  held.unlock();

  bool differ;
  {
    std::lock_guard lock(rt->view_mu);
    // A reference to the published states, so the comparisons must come before the move that
    // replaces them.
    const ForwardStates& before = rt->status.forwards;
    for (const auto& [port, state] : states) {
      const std::string* text = failure_text(state);
      if (!text) continue;
      auto old = before.find(port);
      // Null for a new port and for one that had not failed, so a failure after a spell of
      // listening is logged again.
      const std::string* old_text = old == before.end() ? nullptr : failure_text(old->second);
      // A failure that stays the same from pass to pass is told once.
      if (!old_text || *old_text != *text) log::warn(kTarget, "{}", *text);
    }
    differ = before != states;
    rt->status.forwards = std::move(states);
  }
  if (differ) note_change(*rt);
}

void spawn_forwards_pass(Runtime& rt) {
  auto ex = executor_of(rt);
  if (!ex) return;
  kit::spawn(*ex, routing_forwards_task(rt.shared_from_this()));
}

}  // namespace sk::runtime::routing
