#include "service/src/manager/scm.h"

#include "core/base/log.h"

namespace sk::scm {

namespace {
constexpr std::string_view kTarget = "skerrivale_service::scm";
}

StatusReport running_report() { return {kStateRunning, 0x85, 0, 0, 0}; }
StatusReport stop_pending_report() { return {kStateStopPending, 0, 10000, 0, 0}; }

StatusReport stopped_report(const Status& hub_outcome) {
  if (hub_outcome) return {kStateStopped, 0, 0, 0, 0};
  return {kStateStopped, 0, 0, kServiceSpecificError, 1};
}

ControlOutcome control_outcome(std::uint32_t control, std::uint32_t event_type) {
  switch (control) {
    case kControlStop:
    case kControlShutdown:
      return {0, true, hub::ControlEvent::Stop};
    case kControlInterrogate:
      return {0, false, std::nullopt};
    case kControlSessionChange:
      if (event_type == kConsoleConnect || event_type == kSessionLogon) {
        return {0, false, hub::ControlEvent::ConsoleChanged};
      }
      return {0, false, std::nullopt};
    default:
      return {kCallNotImplemented, false, std::nullopt};
  }
}

kit::Receiver<hub::ControlEvent> ControlEvents::open() {
  auto [tx, rx] = kit::Channel<hub::ControlEvent>::unbounded();
  std::lock_guard lock(mu_);
  if (!sender_) sender_ = std::move(tx);
  return std::move(rx);
}

std::uint32_t ControlEvents::handle(std::uint32_t control, std::uint32_t event_type, StatusSink& sink) {
  const ControlOutcome outcome = control_outcome(control, event_type);
  if (outcome.report_stop_pending) sink.report(stop_pending_report());
  if (outcome.event) {
    std::lock_guard lock(mu_);
    // Before the hub listens, or after it has gone, the event is lost.
    if (sender_) (void)sender_->try_send(*outcome.event);
  }
  return outcome.result;
}

Result<std::unique_ptr<kit::Runtime>> start_service_runtime() { return kit::Runtime::start("skerrivale-hub", 2); }

namespace {
asio::awaitable<void> run_hub(const HubRun& hub, kit::Receiver<hub::ControlEvent> events, Status& outcome) {
  outcome = co_await hub(std::move(events));
}
}  // namespace

Status run_service_main(kit::Receiver<hub::ControlEvent> events, StatusSink& sink, const HubRun& hub,
                        const RuntimeStart& start_runtime) {
  sink.report(running_report());
  log::info(kTarget, "running");
  Status outcome;
  if (auto runtime = start_runtime(); !runtime) {
    log::error(kTarget, "no runtime: {}", runtime.error().to_string());
  } else {
    (*runtime)->block_on(run_hub(hub, std::move(events), outcome));
    (*runtime)->shutdown();
    if (!outcome) log::error(kTarget, "{}", outcome.error().to_string());
  }
  events = kit::Receiver<hub::ControlEvent>();
  log::info(kTarget, "stopped");
  sink.report(stopped_report(outcome));
  return outcome;
}

}  // namespace sk::scm
