#include "platform/factory/make_platform.h"

#include <cstdlib>

#include "core/base/log.h"
#include "platform/bluez/radio.h"
#include "platform/nearby/beacon.h"
#include "platform/sim/sim_platform.h"
#include "platform/x11/x11_platform.h"

namespace sk::platform {

namespace {
constexpr const char* kTarget = "skerrivale_platform";

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The beacon over BlueZ; it reaches the system bus only when the settings start it.
std::shared_ptr<BluetoothBeacon> bluez_beacon() {
  return std::make_shared<windows_nearby::NearbyBeacon>([] { return bluez::make_radio(); });
}

PlatformPtr make_sim() {
  sim::SimOptions options = sim::sim_options_from_env();
  options.slots = process_callback_slots();
  auto p = std::make_shared<sim::SimPlatform>(std::move(options));
  // Without a desktop the program still has a screen to leave and come back to.
  p->set_monitors({sim::SimMonitor{"", true, RawRect{0, 0, 1920, 1080}}});
  p->set_cursor(CursorPoint{960, 540});
  p->use_bluetooth(bluez_beacon());
  return p;
}
}  // namespace

PlatformPtr make_platform(Wanted wanted) {
  const bool test_mode = env_set("SKERRIVALE_SIM_INPUT") || env_set("SKERRIVALE_SIM_INJECTED");
  if (wanted == Wanted::Sim || test_mode || !env_set("DISPLAY")) return make_sim();
  auto x11 = x11::X11Platform::open({"", process_callback_slots()});
  if (x11) {
    (*x11)->use_bluetooth(bluez_beacon());
    return *x11;
  }
  log::warn(kTarget, "running without the desktop's input: {}", x11.error().to_string());
  return make_sim();
}

}  // namespace sk::platform
