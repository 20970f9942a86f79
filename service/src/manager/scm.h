#pragma once
// The service's life under a service manager: what each control does, the status
// reports, and service_main's order around the hub. The manager itself sits
// behind StatusSink; this system's form reports to nobody.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/error.h"
#include "core/kit/channel.h"
#include "core/kit/task.h"
#include "service/src/hub.h"

namespace sk::scm {

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;
inline constexpr std::uint32_t kControlSessionChange = 14;
inline constexpr std::uint32_t kConsoleConnect = 1;
inline constexpr std::uint32_t kSessionLogon = 5;
inline constexpr std::uint32_t kCallNotImplemented = 120;
inline constexpr std::uint32_t kServiceSpecificError = 1066;

inline constexpr std::uint32_t kStateStopped = 1;
inline constexpr std::uint32_t kStateStopPending = 3;
inline constexpr std::uint32_t kStateRunning = 4;

struct StatusReport {
  std::uint32_t state = kStateStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t wait_hint_ms = 0;
  std::uint32_t exit_code = 0;
  std::uint32_t specific_exit_code = 0;
  friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

StatusReport running_report();
StatusReport stop_pending_report();
// A hub that failed is reported as a failure, so the restart actions apply; a
// requested stop or a refusal is a clean stop.
StatusReport stopped_report(const Status& hub_outcome);

struct ControlOutcome {
  std::uint32_t result = 0;
  bool report_stop_pending = false;
  std::optional<hub::ControlEvent> event;
  friend bool operator==(const ControlOutcome&, const ControlOutcome&) = default;
};
ControlOutcome control_outcome(std::uint32_t control, std::uint32_t event_type);

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void report(const StatusReport& report) = 0;
};

// The control handler's side: set once, read by every control afterwards.
class ControlEvents {
 public:
  // Makes the channel and keeps its sender, before any control can arrive. When one
  // was kept already the new sender is dropped, and the receiver hears of no control.
  kit::Receiver<hub::ControlEvent> open();
  // Carries a control out; never blocks.
  std::uint32_t handle(std::uint32_t control, std::uint32_t event_type, StatusSink& sink);

 private:
  std::mutex mu_;
  std::optional<kit::Sender<hub::ControlEvent>> sender_;
};

using HubRun = std::function<asio::awaitable<Status>(kit::Receiver<hub::ControlEvent>)>;
using RuntimeStart = std::function<Result<std::unique_ptr<kit::Runtime>>()>;

// The hub's runtime: two workers.
Result<std::unique_ptr<kit::Runtime>> start_service_runtime();

// service_main once the handler is registered: RUNNING, "running", the hub on its
// runtime, "stopped", STOPPED. Returns the hub's outcome; without a runtime the hub
// never runs and the stop is a clean one.
Status run_service_main(kit::Receiver<hub::ControlEvent> events, StatusSink& sink, const HubRun& hub,
                        const RuntimeStart& start_runtime = start_service_runtime);

}  // namespace sk::scm
