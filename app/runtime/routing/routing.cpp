// The route pass: the local proxy that carries this computer's traffic through the chosen
// computer, started and stopped as the settings ask, and the system proxy pointed at it or put
// back.

#include "app/runtime/routing/routing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/kit/task.h"
#include "core/net/tunnels/tunnel.h"

namespace sk::runtime {

// Keeps one local proxy running for the chosen computer and moves the system proxy along with it.
// route_internet_via writes the choice to the settings; route_internet_task reads it back,
// compares it with the running proxy, and stops, starts or keeps that proxy. Passes and end_routes
// take turns through route_pass, while local_proxy_mu is held only to look at or swap the running
// proxy, never across a wait. Work on the system proxy's store goes to kit::run_blocking, and its
// outcome is written into the published status.
void put_back_system_proxy_from_ports(system_proxy::Store& store, const std::vector<std::uint16_t>& ports) {
  for (std::uint16_t port : ports) {
    // A port the store holds no setting for is skipped, and a failure on one port does not keep
    // the next from being tried.
    if (!system_proxy::read_proxy_setting(store, port)) continue;
    if (auto r = system_proxy::restore_system_proxy(store, port); r.ok())
      log::info(kTarget, "system proxy put back from port {}", port);
    else
      log::warn(kTarget, "could not put the system proxy back from port {}: {}", port, r.error().to_string());
  }
}

// Either port may be empty. The ports and the store are captured by value, so the blocking step
// does not lean on this coroutine's locals.
asio::awaitable<void> run_put_back_from_ports(Runtime& rt, std::optional<std::uint16_t> a,
                                              std::optional<std::uint16_t> b) {
  std::vector<std::uint16_t> ports;
  if (a) ports.push_back(*a);
  if (b) ports.push_back(*b);
  auto store = rt.routing_tables->system_proxy();
  auto put_back = [store, ports] { put_back_system_proxy_from_ports(*store, ports); };
  try {
    auto putting = kit::run_blocking(std::move(put_back));
    co_await std::move(putting);
  } catch (const std::system_error& e) {
    // Cancellation has to reach the caller; other errors end here, so the pass that called goes
    // on.
    if (e.code() == asio::error::operation_aborted) throw;
  } catch (const std::exception&) {
  }
}

// Copies the figures, routes and visits first and takes view_mu only to compare and store them, so
// the locks are not nested.
void refresh_routing_status(Runtime& rt) {
  routing::RoutingTables& t = *rt.routing_tables;
  std::optional<ui::Snapshot> figures;
  {
    std::lock_guard lock(t.local_proxy_mu);
    if (t.local_proxy && t.local_proxy->proxy.stats()) figures = proxy::read_shared_state(*t.local_proxy->proxy.stats());
  }
  const auto copied_routes = net::copy_routes(*rt.net);
  // Rebuilt in the status's own types, so they can be compared with what is published.
  decltype(ui::Status::routing_for) routes(copied_routes.begin(), copied_routes.end());
  decltype(ui::Status::visits) visits;
  for (const auto& [port, by] : net::copy_tunnel_table(*rt.net))
    visits[port] = std::map<ui::Id, std::uint64_t>(by.begin(), by.end());
  bool changed = false;
  {
    std::lock_guard lock(rt.view_mu);
    ui::Status& s = rt.status;
    // Figures only update a route already shown; they do not bring back one that was taken down.
    if (figures && s.routing && s.routing->stats != *figures) {
      s.routing->stats = std::move(*figures);
      changed = true;
    }
    if (s.routing_for != routes) {
      s.routing_for = std::move(routes);
      changed = true;
    }
    if (s.visits != visits) {
      s.visits = std::move(visits);
      changed = true;
    }
  }
  // Every mark has each window take a fresh view, so nothing unchanged marks it.
  if (changed) note_change(rt);
}

}  // namespace sk::runtime

namespace sk::runtime::routing {

namespace {

void publish_routing(Runtime& rt, std::optional<ui::Routing> routing) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.routing = std::move(routing);
  }
  note_change(rt);
}

// The system proxy starts as Off here; apply_system_proxy fills in the real state once its step is
// done.
ui::Routing fresh_route(const std::string& via, std::uint16_t port, std::optional<std::string> error) {
  ui::Routing r;
  r.via = via;
  r.port = port;
  r.error = std::move(error);
  r.system_proxy = ui::proxy_state::Off{};
  return r;
}

}  // namespace

// Reads and writes the store directly, so apply_system_proxy runs it as a blocking step.
// Unsupported is answered only when switching on.
Switched switch_system_proxy(system_proxy::Store& store, std::uint16_t port, bool on) {
  if (on && !store.available()) return {SwitchResult::Unsupported, {}};
  if (on) {
    if (auto r = system_proxy::point_to_local_forward(store, port); !r.ok())
      return {SwitchResult::Failed, r.error().to_string()};
    log::info(kTarget, "system proxy set to 127.0.0.1:{}", port);
    return {SwitchResult::Set, {}};
  }
  // Switching off touches the store only if it holds a setting for this port.
  if (system_proxy::read_proxy_setting(store, port)) {
    if (auto r = system_proxy::restore_system_proxy(store, port); !r.ok())
      log::warn(kTarget, "could not put the system proxy back: {}", r.error().to_string());
  }
  return {SwitchResult::NotSet, {}};
}

asio::awaitable<void> apply_system_proxy(std::shared_ptr<Runtime> rt, std::uint16_t port, bool on) {
  auto store = rt->routing_tables->system_proxy();
  auto step = [store, port, on] { return switch_system_proxy(*store, port, on); };
  std::optional<Switched> got;
  try {
    auto stepping = kit::run_blocking(std::move(step));
    got = co_await std::move(stepping);
  } catch (const std::system_error& e) {
    // Cancellation is passed on; after any other error the published state stays as it was.
    if (e.code() == asio::error::operation_aborted) throw;
    co_return;
  } catch (const std::exception&) {
    co_return;
  }
  {
    std::lock_guard lock(rt->view_mu);
    auto& routing = rt->status.routing;
    // The route may have changed while the step ran. A result for port 8080 is dropped if the
    // status now shows 9090 or no route.
    if (routing && routing->port == port) {
      switch (got->result) {
        case SwitchResult::Set: routing->system_proxy = ui::proxy_state::On{}; break;
        case SwitchResult::NotSet: routing->system_proxy = ui::proxy_state::Off{}; break;
        case SwitchResult::Failed: routing->system_proxy = ui::proxy_state::Failed{got->error}; break;
        case SwitchResult::Unsupported: routing->system_proxy = ui::proxy_state::Unsupported{}; break;
      }
    }
  }
  note_change(*rt);
}

// Ends in one of three ways: no computer chosen, so all is taken down; the same route still
// running, so only the system proxy is applied; or a new proxy started in place of the old.
asio::awaitable<void> route_internet_task(std::shared_ptr<Runtime> rt) {
  RoutingTables& t = *rt->routing_tables;
  // Held to the end of the pass. The settings are read after it, so a pass that waited sees the
  // latest choice.
  auto pass = co_await t.route_pass.lock();
  std::optional<std::string> wanted;
  std::uint16_t port = 0;
  bool set_system = false;
  {
    std::lock_guard lock(rt->config_mu);
    wanted = rt->config.internet_via;
    port = rt->config.proxy_port;
    set_system = rt->config.set_system_proxy;
  }
  std::optional<ActiveRoute> old;
  {
    std::lock_guard lock(t.local_proxy_mu);
    const bool unchanged = t.local_proxy && wanted && t.local_proxy->via == *wanted && t.local_proxy->port == port;
    // Swapping with the empty optional takes the proxy out under the lock and leaves none behind;
    // the slow stop then runs without the lock.
    if (!unchanged) old.swap(t.local_proxy);
  }
  std::optional<std::uint16_t> old_port;
  const bool had_old = old.has_value();
  if (old) {
    // Going from 8080 to 9090 keeps 8080 here to be put back later; with the port unchanged this
    // stays empty.
    if (old->port != port) old_port = old->port;
    // Its port must be free before anything binds again.
    // (Awaited by name: GCC 12 mishandles temporaries with destructors inside co_await.)
    auto stopping = proxy::stop_proxy(std::move(old->proxy));
    co_await std::move(stopping);
    old.reset();
  }
  if (!wanted) {
    publish_routing(*rt, std::nullopt);
    // The wanted port too: a system proxy left pointing here by an earlier run goes back.
    co_await run_put_back_from_ports(*rt, port, old_port);
    co_return;
  }
  // No old proxy means either that none ran or that the running one still fits, and a second look
  // tells which. In the second case only the system proxy setting can need work.
  if (!had_old) {
    bool running;
    {
      std::lock_guard lock(t.local_proxy_mu);
      running = t.local_proxy.has_value();
    }
    if (running) {
      auto applying = apply_system_proxy(rt, port, set_system);
      co_await std::move(applying);
      co_return;
    }
  }
  // The old port's setting goes back before the new proxy starts, so applications are not left
  // pointed at a port that has stopped listening.
  co_await run_put_back_from_ports(*rt, old_port, std::nullopt);
  auto ex = executor_of(*rt);
  auto started = ex ? proxy::serve_local_port(*ex, port, proxy::mode::Proxy{port}, net::tunnel_opener(rt->net, *wanted),
                                              t.owner_check)
                    : Result<proxy::LocalProxy>(Error("the runtime is not running"));
  if (!started.ok()) {
    const std::string e = started.error().to_string();
    log::warn(kTarget, "could not start the proxy on port {}: {}", port, e);
    // The system proxy is put back from this port too: another program may be the one
    // listening there now, and would get every application's traffic.
    publish_routing(*rt, fresh_route(*wanted, port, fmt::format("The proxy could not listen on port {}: {}", port, e)));
    co_await run_put_back_from_ports(*rt, port, std::nullopt);
    co_return;
  }
  log::info(kTarget, "routing this computer's internet traffic through {} on port {}", peer_display_name(*rt, *wanted),
            port);
  {
    // Stored before the route is published, so refresh_routing_status can find the figures for the
    // route the window shows.
    std::lock_guard lock(t.local_proxy_mu);
    t.local_proxy = ActiveRoute{*wanted, std::move(started.value()), port};
  }
  // Must come before apply_system_proxy, which records its result only in a published route with
  // the same port.
  publish_routing(*rt, fresh_route(*wanted, port, std::nullopt));
  auto applying = apply_system_proxy(rt, port, set_system);
  co_await std::move(applying);
}

// An empty id means no computer is chosen. Errors and notes from earlier actions are cleared
// first, so they do not stand beside the new choice.
void route_internet_via(Runtime& rt, std::optional<std::string> id) {
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.action_error.reset();
    rt.status.routes_dropped.reset();
  }
  note_change(rt);
  save_and_apply_settings(rt, [&](Config& c) { c.internet_via = id; });
}

void spawn_outbound_route(Runtime& rt) {
  auto ex = executor_of(rt);
  if (!ex) return;
  kit::spawn(*ex, route_internet_task(rt.shared_from_this()));
}

void on_routing_through(Runtime& rt, const net::event::RoutingThrough& e) {
  log::debug(kTarget, "{} {} sending its internet traffic through this computer", peer_display_name(rt, e.id),
             e.on ? "is" : "stopped");
  refresh_routing_status(rt);
}

// Does not wait: the proxies are dropped rather than stopped with stop_proxy, and the forwards are
// left alone if a pass holds their table.
void drop_routes(Runtime& rt) {
  RoutingTables& t = *rt.routing_tables;
  {
    std::lock_guard lock(t.local_proxy_mu);
    t.local_proxy.reset();
  }
  if (auto held = t.forward_table_mu.try_lock()) t.forward_table.clear();
}

// The waiting counterpart of drop_routes. Both pass locks are held until every proxy has stopped,
// so no pass can start one in between. Each pass takes only one of the two locks, so taking both
// here cannot deadlock with them.
asio::awaitable<void> end_routes(std::shared_ptr<Runtime> rt) {
  RoutingTables& t = *rt->routing_tables;
  auto pass = co_await t.route_pass.lock();
  auto held = co_await t.forward_table_mu.lock();
  std::optional<ActiveRoute> route;
  {
    std::lock_guard lock(t.local_proxy_mu);
    route.swap(t.local_proxy);
  }
  if (route) {
    auto stopping = proxy::stop_proxy(std::move(route->proxy));
    co_await std::move(stopping);
  }
  auto table = std::move(t.forward_table);
  // A moved-from map has no promised contents, so it is emptied explicitly.
  t.forward_table.clear();
  for (auto& [port, running] : table) {
    auto stopping = proxy::stop_proxy(std::move(running.proxy));
    co_await std::move(stopping);
  }
}

}  // namespace sk::runtime::routing
