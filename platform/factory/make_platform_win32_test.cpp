#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/factory/make_platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/windows/windows_platform.h"

namespace sk::platform {
namespace {

void set_env(const char* name, const char* value) { ASSERT_EQ(_putenv_s(name, value), 0); }

TEST(MakePlatform, ChoosesWindowsUnlessTheInMemoryOneIsWanted) {
  set_env("SKERRIVALE_SIM_INPUT", "");
  set_env("SKERRIVALE_SIM_INJECTED", "");
  auto desktop = make_platform();
  ASSERT_NE(dynamic_cast<windows::WindowsPlatform*>(desktop.get()), nullptr);
  EXPECT_EQ(desktop->os(), Os::Windows);
  // No radio is reached from this build: the beacon is the base's idle one.
  EXPECT_EQ(desktop->bluetooth()->status().state, BeaconStatus::State::Unavailable);

  EXPECT_NE(dynamic_cast<sim::SimPlatform*>(make_platform(Wanted::Sim).get()), nullptr);
  for (const char* name : {"SKERRIVALE_SIM_INPUT", "SKERRIVALE_SIM_INJECTED"}) {
    set_env(name, "NUL");
    EXPECT_NE(dynamic_cast<sim::SimPlatform*>(make_platform().get()), nullptr) << name;
    set_env(name, "");
  }
}

TEST(MakePlatform, TheProgramsSimHasOneScreenWithTheCursorOnIt) {
  auto p = make_platform(Wanted::Sim);
  auto monitors = p->monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].rect, (RawRect{0, 0, 1920, 1080}));
  EXPECT_EQ(p->cursor_position(), (CursorPoint{960, 540}));
  EXPECT_EQ(p->bluetooth()->status().state, BeaconStatus::State::Unavailable);
}

}  // namespace
}  // namespace sk::platform
