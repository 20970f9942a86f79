// What the loop starts before its first turn: the endpoint task group with the
// package's start values, the watch of phones on a cable, the overlay's standby,
// the received-files line and the count of crash records an earlier run left.

#include "app/runtime/features.h"
#include "app/runtime/routing/routing.h"
#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/endpoint/tasks.h"
#include "core/report/crash.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime {

namespace {
bool overlay_may_be_needed(const Config& c) { return c.dim_inactive > 0 || c.allow_blackout; }

constexpr const char* kCablesTarget = "skerrivale::runtime::cables";

asio::awaitable<void> cable_events_task(kit::Receiver<CableEvent> events, RuntimePtr rt) {
  for (;;) {
    auto ev = co_await events.async_recv();
    if (!ev) co_return;
    on_cable_event(*rt, std::move(*ev));
  }
}

// Phones on a cable, where there is a cable transport and a service that watches it.
void start_cable_watch(const RuntimePtr& rt, std::shared_ptr<net::Cables> transport, kit::TaskSet& tasks,
                       const kit::Executor& ex) {
  std::shared_ptr<CableService> service = rt->features.cables;
  if (!transport || !service) return;
  std::string name = rt->local_device->read([](const DeviceInfo& d) { return d.name; });
  auto plugged = [weak = std::weak_ptr<Runtime>(rt)] {
    std::set<std::string> out;
    if (auto r = weak.lock()) {
      std::lock_guard lock(r->features.plugged_mu);
      out = r->features.plugged;
    }
    return out;
  };
  auto [tx, rx] = kit::Channel<CableEvent>::unbounded();
  if (auto watched = service->watch(std::move(transport), std::move(name), plugged, std::move(tx)); !watched.ok()) {
    log::warn(kCablesTarget, "phones on a cable cannot be watched for: {}", watched.error());
    return;
  }
  {
    std::lock_guard lock(rt->view_mu);
    rt->status.cables_running = true;
  }
  tasks.spawn(ex, cable_events_task(std::move(rx), rt));
}

// Counted and shown, so the person can send them or let them go.
void count_waiting_crashes(Runtime& rt) {
  const auto cache = config::cache_dir(*rt.folders);
  if (!cache) return;
  const std::size_t waiting = report::read_crashes(*cache).size();
  if (waiting == 0) return;
  log::info("skerrivale::runtime::diagnostics", "{} crash(es) from an earlier run are waiting", waiting);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.crashes_waiting = waiting;
  }
  note_change(rt);
  bool send;
  {
    std::lock_guard lock(rt.config_mu);
    send = rt.config.crash_reports;
  }
  if (send) diagnostics::send_crashes(rt);
}
}  // namespace

void start_loop_tasks(const RuntimePtr& rt, StartPackage& package, const kit::Executor& ex, const kit::Executor& network,
                      kit::TaskSet& tasks) {
  std::shared_ptr<net::Cables> cable_transport = package.endpoint.cable_transport;
  // Not one of the loop's set: once the loop stops reading network events the task
  // group closes the endpoint itself, which ends the tasks it started.
  // Sockets of the tunnels lent here run on the runtime's workers, beside the connections.
  if (auto workers = executor_of(*rt)) rt->tunnels.relay_executor->write([&](auto& e) { e = *workers; });
  if (rt->start_endpoint) kit::spawn(network, net::run_endpoint_tasks(std::move(package.endpoint), rt->net));
  start_cable_watch(rt, std::move(cable_transport), tasks, ex);
  routing::spawn_outbound_route(*rt);
  routing::spawn_forwards_pass(*rt);
  if (!rt->link_tester) rt->link_tester = link_tester_for(rt);
  // This computer's traffic is not routed through another yet, so nothing more starts here.

  bool standby;
  {
    std::lock_guard lock(rt->config_mu);
    standby = overlay_may_be_needed(rt->config);
  }
  // The overlay refreshes only when this changes what it holds.
  rt->features.overlay_needed.store(standby);
  overlay::process_overlay().set_overlay_wanted(standby);

  if (auto received = config::received_dir(*rt->folders))
    log::info(kTarget, "received files are kept under {}", received->string());

  count_waiting_crashes(*rt);
}

}  // namespace sk::runtime
