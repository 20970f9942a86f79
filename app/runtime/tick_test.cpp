// Housekeeping duties that follow what the platform reports.

#include <gtest/gtest.h>

#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using testing::Rig;

class ReportingPlatform final : public testing::StubPlatform {
 public:
  ServiceState service_status() override { return service.load(); }
  std::optional<std::string> capture_support() override {
    std::lock_guard lock(mu);
    return capture;
  }
  std::optional<std::string> display_driver_status_text() override {
    std::lock_guard lock(mu);
    return driver;
  }
  std::shared_ptr<BluetoothBeacon> bluetooth() override { return nullptr; }
  void report(std::optional<std::string> capture_why, std::optional<std::string> driver_why) {
    std::lock_guard lock(mu);
    capture = std::move(capture_why);
    driver = std::move(driver_why);
  }

  std::atomic<ServiceState> service{ServiceState::NotInstalled};
  std::mutex mu;
  std::optional<std::string> capture;  // guarded by mu
  std::optional<std::string> driver = "no driver here";  // guarded by mu
};

TEST(Housekeeping, TheLockScreenServiceIsReadOnTenthTicksAndWhenAsked) {
  auto p = std::make_shared<ReportingPlatform>();
  Rig r(p);
  auto& rt = *r.rt;
  const std::pair<ServiceState, ui::LockScreen> cases[] = {
      {ServiceState::Running, ui::lock_screen::on{false}},     {ServiceState::Connected, ui::lock_screen::on{true}},
      {ServiceState::PathUnknown, ui::lock_screen::unsupported{}}, {ServiceState::NotForAllUsers, ui::lock_screen::per_user{}},
      {ServiceState::NoService, ui::lock_screen::unsupported{}}, {ServiceState::NotInstalled, ui::lock_screen::off{}},
      {ServiceState::NotRunning, ui::lock_screen::stopped{}},
  };
  for (const auto& [state, shown] : cases) {
    p->service = state;
    rt.features.look_again = true;
    // A driver installation running leaves the driver alone, not the service.
    rt.features.driver_install_running = state == ServiceState::Connected;
    on_housekeeping_tick(rt);
    EXPECT_EQ(snapshot_view(rt).lock_screen, shown) << int(state);
  }
  // Between tenth ticks nothing asks the service.
  p->service = ServiceState::Running;
  on_housekeeping_tick(rt);
  EXPECT_EQ(snapshot_view(rt).lock_screen, ui::LockScreen(ui::lock_screen::stopped{}));
}

TEST(Housekeeping, ScreenFactsThatChangeAreAnnouncedAgain) {
  auto p = std::make_shared<ReportingPlatform>();
  Config c;
  c.share_screen = true;
  Rig r(p, c);
  auto& rt = *r.rt;
  auto mirroring = [&] { return rt.local_device->read([](const DeviceInfo& d) { return d.mirroring; }); };
  auto extending = [&] { return rt.local_device->read([](const DeviceInfo& d) { return d.extending; }); };
  on_housekeeping_tick(rt);
  EXPECT_TRUE(mirroring());
  EXPECT_FALSE(extending());
  p->report(std::nullopt, std::nullopt);
  rt.features.look_again = true;
  on_housekeeping_tick(rt);
  EXPECT_TRUE(extending()) << "a driver that can make screens now";
  p->report("no capture", std::nullopt);
  on_housekeeping_tick(rt);
  EXPECT_FALSE(mirroring());
  EXPECT_FALSE(extending());
}

TEST(Housekeeping, BluetoothIsLookedAtOnlyWhileDiscoveryIsOn) {
  auto p = std::make_shared<ReportingPlatform>();
  Rig r(p);
  auto& rt = *r.rt;
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.bluetooth = ui::bluetooth::Off{};
  }
  on_housekeeping_tick(rt);
  EXPECT_EQ(snapshot_view(rt).bluetooth, ui::BluetoothState(ui::bluetooth::Off{}));
  {
    std::lock_guard lock(rt.config_mu);
    rt.config.bluetooth_discovery = true;
  }
  on_housekeeping_tick(rt);
  EXPECT_EQ(snapshot_view(rt).bluetooth, std::nullopt) << "no beacon here";
}

TEST(Housekeeping, HowToWakeThisComputerIsLookedAtOnceAMinute) {
  Rig r;
  auto& rt = *r.rt;
  log::Capture logs("info");
  std::atomic<int> looks{0};
  const std::vector<Wake> ways{Wake{{0, 1, 2, 3, 4, 5}, std::nullopt, true}};
  rt.features.wake_info = [&] {
    ++looks;
    return ways;
  };
  // The minute is kept on the monotonic clock: a wall clock set back an hour changes nothing.
  r.clock.set_system_ms(rt.started_ms - 3'600'000);
  r.clock.advance(std::chrono::milliseconds(59'999));
  on_housekeeping_tick(rt);
  EXPECT_EQ(looks.load(), 0);
  r.clock.advance(std::chrono::milliseconds(1));
  on_housekeeping_tick(rt);
  on_housekeeping_tick(rt);
  ASSERT_TRUE(testing::eventually([&] { return rt.local_device->read([&](const DeviceInfo& d) { return d.wake == ways; }); }));
  EXPECT_EQ(looks.load(), 1);
  EXPECT_TRUE(testing::eventually([&] { return logs.contains("how to wake this computer changed: 1 interfaces"); }));
  // The task writes the device record first and the layout after it.
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(rt.engine_mu);
    return rt.engine.local.wake == ways;
  }));
}

}  // namespace
}  // namespace sk::runtime
