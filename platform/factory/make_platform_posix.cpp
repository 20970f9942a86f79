// The X11 layer when a display is reachable; the beacon over BlueZ.

#include <cstdlib>

#include "core/base/log.h"
#include "platform/bluez/radio.h"
#include "platform/factory/make_platform_system.h"
#include "platform/nearby/beacon.h"
#include "platform/x11/x11_platform.h"

namespace sk::platform {

namespace {
constexpr const char* kTarget = "skerrivale_platform";
}  // namespace

// It reaches the system bus only when the settings start it.
std::shared_ptr<BluetoothBeacon> system_beacon() {
  return std::make_shared<windows_nearby::NearbyBeacon>([] { return bluez::make_radio(); });
}

PlatformPtr desktop_platform() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  auto x11 = x11::X11Platform::open({"", process_callback_slots()});
  if (!x11) {
    log::warn(kTarget, "running without the desktop's input: {}", x11.error().to_string());
    return nullptr;
  }
  (*x11)->use_bluetooth(system_beacon());
  return *x11;
}

}  // namespace sk::platform
