#pragma once
// This system's half of choosing the platform: the desktop's own platform object
// and the Bluetooth beacon the program's platforms carry.

#include <memory>

#include "platform/api/platform.h"

namespace sk::platform {

// The desktop's platform; null, after logging why, when there is none to be had.
PlatformPtr desktop_platform();

// The beacon for the program's platforms; null: they keep the base's idle one.
std::shared_ptr<BluetoothBeacon> system_beacon();

}  // namespace sk::platform
