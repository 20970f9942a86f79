// What the loop starts before its first turn: the endpoint task group with the
// package's start values, the overlay's standby and the received-files line.

#include "app/runtime/runtime.h"
#include "core/base/log.h"
#include "core/endpoint/tasks.h"
#include "platform/overlay/overlay.h"

namespace sk::runtime {

namespace {
bool overlay_may_be_needed(const Config& c) { return c.dim_inactive > 0 || c.allow_blackout; }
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
}

}  // namespace sk::runtime
