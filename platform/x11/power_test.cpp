// The battery read from a fake UPower on a private bus of the test's own.
#include "platform/x11/power.h"

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "platform/bluez/testing/private_bus.h"
#include "platform/x11/testing/fake_upower.h"

namespace sk::x11 {
namespace {

using testing::FakeBattery;
using testing::FakeUPower;

struct PowerTest : ::testing::Test {
  void SetUp() override {
    auto b = sk::testing::PrivateBus::start();
    ASSERT_TRUE(b.ok()) << b.error().to_string();
    bus = std::move(*b);
    auto f = FakeUPower::start(bus->address());
    ASSERT_TRUE(f.ok()) << f.error().to_string();
    upower = std::move(*f);
  }
  std::unique_ptr<sk::testing::PrivateBus> bus;
  std::unique_ptr<FakeUPower> upower;
};

TEST_F(PowerTest, WhatTheDisplayDeviceSaysIsThePowerStatus) {
  Battery battery(bus->address());
  struct Case {
    std::optional<FakeBattery> reported;
    PowerStatus want;
  } cases[] = {
      {FakeBattery{63, 1}, {63, 1}},
      {FakeBattery{62.6, 2}, {63, 0}},
      {FakeBattery{100, 4}, {100, 0}},                // full, on the mains
      {FakeBattery{80, 5}, {80, 0}},                  // waiting to charge
      {FakeBattery{0, 3}, {0, 0}},                    // empty, and there
      {FakeBattery{50, 1, 2, false}, {0, 2}},         // the bay is empty
      {FakeBattery{100, 0, 1, true}, {0, 2}},         // line power is no battery
      {std::nullopt, {0, 2}},
  };
  for (const auto& c : cases) {
    upower->set(c.reported);
    EXPECT_EQ(battery.read(), c.want) << (c.reported ? c.reported->percentage : -1);
  }
}

TEST_F(PowerTest, WithoutUPowerNothingIsKnownUntilItIsBack) {
  Battery battery(bus->address());
  upower->set(FakeBattery{40, 2});
  EXPECT_EQ(battery.read(), (PowerStatus{40, 0}));
  log::Capture logs("skerrivale_platform::x11=debug");
  upower.reset();
  EXPECT_EQ(battery.read(), (PowerStatus{0, 2}));
  EXPECT_EQ(battery.read(), (PowerStatus{0, 2}));
  EXPECT_EQ(logs.count("no battery reading from UPower"), 1u) << logs.text();
  auto back = FakeUPower::start(bus->address());
  ASSERT_TRUE(back.ok());
  (*back)->set(FakeBattery{41, 1});
  EXPECT_EQ(battery.read(), (PowerStatus{41, 1}));
  // With the bus itself gone too.
  back->reset();
  bus.reset();
  EXPECT_EQ(battery.read(), (PowerStatus{0, 2}));
}

TEST(Power, NoBusAtAllIsNoBattery) {
  Battery battery("unix:path=/nonexistent/sk-no-bus");
  EXPECT_EQ(battery.read(), (PowerStatus{0, 2}));
}

}  // namespace
}  // namespace sk::x11
