#include "service/src/manager/scm.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace sk::scm {
namespace {

struct Recorder : StatusSink {
  std::vector<StatusReport> reports;
  void report(const StatusReport& r) override { reports.push_back(r); }
};

TEST(ServiceControl, WhatEachControlDoes) {
  struct Case {
    std::uint32_t control, event_type;
    ControlOutcome want;
  } cases[] = {
      {kControlStop, 0, {0, true, hub::ControlEvent::Stop}},
      {kControlShutdown, 0, {0, true, hub::ControlEvent::Stop}},
      {kControlInterrogate, 0, {0, false, std::nullopt}},
      {kControlSessionChange, kConsoleConnect, {0, false, hub::ControlEvent::ConsoleChanged}},
      {kControlSessionChange, kSessionLogon, {0, false, hub::ControlEvent::ConsoleChanged}},
      {kControlSessionChange, 7 /* lock */, {0, false, std::nullopt}},
      {kControlSessionChange, 8 /* unlock */, {0, false, std::nullopt}},
      {kControlSessionChange, 6 /* logoff */, {0, false, std::nullopt}},
      {2 /* pause */, 0, {kCallNotImplemented, false, std::nullopt}},
      {3 /* continue */, 0, {kCallNotImplemented, false, std::nullopt}},
      {6 /* parameters */, 0, {kCallNotImplemented, false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(control_outcome(c.control, c.event_type), c.want) << c.control;
}

TEST(ServiceControl, StopPendingAtOnceStoppedAfterTheHub) {
  ControlEvents controls;
  Recorder sink;
  Status ran = run_service_main(controls.open(), sink, [&](kit::Receiver<hub::ControlEvent> events) -> asio::awaitable<Status> {
    EXPECT_EQ(controls.handle(kControlSessionChange, kConsoleConnect, sink), 0u);
    EXPECT_EQ(controls.handle(kControlStop, 0, sink), 0u);
    EXPECT_EQ(co_await events.async_recv(), hub::ControlEvent::ConsoleChanged);
    EXPECT_EQ(co_await events.async_recv(), hub::ControlEvent::Stop);
    co_return Status{};
  });
  EXPECT_TRUE(ran.ok());
  EXPECT_EQ(sink.reports, (std::vector<StatusReport>{running_report(), stop_pending_report(), stopped_report({})}));
  EXPECT_EQ(sink.reports.back().exit_code, 0u);
}

// The channel is made before the handler is registered: a stop that comes before the
// runtime and the hub exist still reaches the hub, which then ends at once.
TEST(ServiceControl, AStopBeforeTheHubStartsReachesIt) {
  ControlEvents controls;
  Recorder sink;
  kit::Receiver<hub::ControlEvent> events = controls.open();
  EXPECT_EQ(controls.handle(kControlStop, 0, sink), 0u);
  EXPECT_EQ(sink.reports, (std::vector<StatusReport>{stop_pending_report()}));
  // A second channel is refused: controls keep going to the first.
  kit::Receiver<hub::ControlEvent> second = controls.open();
  EXPECT_EQ(second.recv(), std::nullopt);
  bool on_worker = false;
  Status ran = run_service_main(std::move(events), sink, [&](kit::Receiver<hub::ControlEvent> rx) -> asio::awaitable<Status> {
    on_worker = kit::on_runtime_thread();
    EXPECT_EQ(co_await rx.async_recv(), hub::ControlEvent::Stop);
    co_return Status{};
  });
  EXPECT_TRUE(ran.ok());
  EXPECT_TRUE(on_worker);
}

// Without a runtime the hub never runs; the service still says why and stops cleanly.
TEST(ServiceControl, NoRuntimeIsLoggedAndTheServiceStops) {
  ControlEvents controls;
  Recorder sink;
  log::Capture capture("info");
  bool hub_ran = false;
  Status ran = run_service_main(
      controls.open(), sink,
      [&](kit::Receiver<hub::ControlEvent>) -> asio::awaitable<Status> {
        hub_ran = true;
        co_return Status{};
      },
      [] { return Result<std::unique_ptr<kit::Runtime>>(Error("out of threads")); });
  EXPECT_TRUE(ran.ok());
  EXPECT_FALSE(hub_ran);
  EXPECT_EQ(capture.count("no runtime: out of threads"), 1u);
  EXPECT_EQ(capture.count("stopped"), 1u);
  EXPECT_EQ(sink.reports, (std::vector<StatusReport>{running_report(), stopped_report({})}));
}

// A hub that failed must not read as a clean stop, or no restart would follow.
TEST(ServiceControl, AFailedHubIsReportedAsAServiceSpecificError) {
  ControlEvents controls;
  Recorder sink;
  Status ran = run_service_main(controls.open(), sink, [](kit::Receiver<hub::ControlEvent>) -> asio::awaitable<Status> {
    co_return Error("the pipe server ended");
  });
  EXPECT_FALSE(ran.ok());
  EXPECT_EQ(sink.reports.back(), (StatusReport{kStateStopped, 0, 0, kServiceSpecificError, 1}));
}

}  // namespace
}  // namespace sk::scm
