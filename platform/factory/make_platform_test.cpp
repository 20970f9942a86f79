#include "platform/factory/make_platform.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "platform/x11/testing/xvfb.h"
#include "platform/x11/x11_platform.h"

namespace sk::platform {
namespace {

TEST(MakePlatform, ChoosesByDisplayAndTestMode) {
  auto server = x11::testing::Xvfb::start();
  ASSERT_TRUE(server.ok()) << server.error().to_string();
  unsetenv("SKERRIVALE_SIM_INPUT");
  unsetenv("SKERRIVALE_SIM_INJECTED");

  unsetenv("DISPLAY");
  EXPECT_NE(dynamic_cast<sim::SimPlatform*>(make_platform().get()), nullptr);

  setenv("DISPLAY", server->display().c_str(), 1);
  EXPECT_NE(dynamic_cast<x11::X11Platform*>(make_platform().get()), nullptr);
  EXPECT_NE(dynamic_cast<sim::SimPlatform*>(make_platform(Wanted::Sim).get()), nullptr);

  setenv("SKERRIVALE_SIM_INJECTED", "/dev/null", 1);
  EXPECT_NE(dynamic_cast<sim::SimPlatform*>(make_platform().get()), nullptr);
  unsetenv("SKERRIVALE_SIM_INJECTED");

  setenv("DISPLAY", ":65000", 1);  // nothing listens there
  EXPECT_NE(dynamic_cast<sim::SimPlatform*>(make_platform().get()), nullptr);
  unsetenv("DISPLAY");
}

TEST(MakePlatform, TheProgramsSimHasOneScreenWithTheCursorOnIt) {
  auto p = make_platform(Wanted::Sim);
  auto monitors = p->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].rect, (RawRect{0, 0, 1920, 1080}));
  EXPECT_EQ(p->cursor_position(), (CursorPoint{960, 540}));
}

// Nothing on this desktop starts a program with administrator rights or has a display driver of ours
// to install: neither the X11 layer nor the in-memory stand-in the program runs on without a desktop
// says it could.
TEST(MakePlatform, NoneOfTheProgramsPlatformsHereCanElevateOrInstallADisplayDriver) {
  auto server = x11::testing::Xvfb::start();
  ASSERT_TRUE(server.ok()) << server.error().to_string();
  unsetenv("SKERRIVALE_SIM_INPUT");
  unsetenv("SKERRIVALE_SIM_INJECTED");
  setenv("DISPLAY", server->display().c_str(), 1);
  auto desktop = make_platform();
  ASSERT_NE(dynamic_cast<x11::X11Platform*>(desktop.get()), nullptr);
  auto sim = make_platform(Wanted::Sim);
  EXPECT_FALSE(desktop->can_elevate());
  EXPECT_FALSE(sim->can_elevate());
  EXPECT_FALSE(desktop->can_install_display_driver());
  EXPECT_FALSE(sim->can_install_display_driver());
  unsetenv("DISPLAY");
}

// The program's platforms carry the Bluetooth beacon, stopped until the settings start it; a bare
// in-memory platform keeps the idle one.
TEST(MakePlatform, TheProgramsPlatformsHaveTheBeacon) {
  auto p = make_platform(Wanted::Sim);
  EXPECT_EQ(p->bluetooth()->status(), (BeaconStatus{BeaconStatus::State::Off, "Switched off in settings."}));
  sim::SimPlatform bare;
  EXPECT_EQ(bare.bluetooth()->status().state, BeaconStatus::State::Unavailable);
}

}  // namespace
}  // namespace sk::platform
