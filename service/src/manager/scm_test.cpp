#include "service/src/manager/scm.h"

#include <gtest/gtest.h>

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
  // Before the hub exists a stop still reports pending and is otherwise lost.
  EXPECT_EQ(controls.handle(kControlStop, 0, sink), 0u);
  ASSERT_EQ(sink.reports.size(), 1u);
  sink.reports.clear();
  Status ran = run_service_main(controls, sink, [&](kit::Receiver<hub::ControlEvent> events) -> Status {
    EXPECT_EQ(controls.handle(kControlSessionChange, kConsoleConnect, sink), 0u);
    EXPECT_EQ(controls.handle(kControlStop, 0, sink), 0u);
    EXPECT_EQ(events.recv(), hub::ControlEvent::ConsoleChanged);
    EXPECT_EQ(events.recv(), hub::ControlEvent::Stop);
    return {};
  });
  EXPECT_TRUE(ran.ok());
  EXPECT_EQ(sink.reports, (std::vector<StatusReport>{running_report(), stop_pending_report(), stopped_report({})}));
  EXPECT_EQ(sink.reports.back().exit_code, 0u);
}

// A hub that failed must not read as a clean stop, or no restart would follow.
TEST(ServiceControl, AFailedHubIsReportedAsAServiceSpecificError) {
  ControlEvents controls;
  Recorder sink;
  Status ran = run_service_main(controls, sink, [](kit::Receiver<hub::ControlEvent>) -> Status {
    return Error("the pipe server ended");
  });
  EXPECT_FALSE(ran.ok());
  EXPECT_EQ(sink.reports.back(), (StatusReport{kStateStopped, 0, 0, kServiceSpecificError, 1}));
}

}  // namespace
}  // namespace sk::scm
