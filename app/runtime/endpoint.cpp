// What the loop starts before its first turn: the endpoint task group with the
// package's start values, the overlay's standby, the received-files line and the
// count of crash records an earlier run left.

#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/endpoint/tasks.h"
#include "core/report/crash.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime {

namespace {
bool overlay_may_be_needed(const Config& c) { return c.dim_inactive > 0 || c.allow_blackout; }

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
}
}  // namespace

void start_loop_tasks(const RuntimePtr& rt, StartPackage& package, const kit::Executor& ex) {
  // Not one of the loop's set: once the loop stops reading network events the task
  // group closes the endpoint itself, which ends the tasks it started.
  if (rt->start_endpoint) kit::spawn(ex, net::run_endpoint_tasks(std::move(package.endpoint), rt->net));
  // No platform here offers a phone-cable watch, and this computer's traffic is
  // not routed through another yet, so nothing more starts beside it.

  bool standby;
  {
    std::lock_guard lock(rt->config_mu);
    standby = overlay_may_be_needed(rt->config);
  }
  // The overlay refreshes only when this changes what it holds.
  overlay::process_overlay().set_overlay_wanted(standby);

  if (auto received = config::received_dir(*rt->folders))
    log::info(kTarget, "received files are kept under {}", received->string());

  count_waiting_crashes(*rt);
}

}  // namespace sk::runtime
