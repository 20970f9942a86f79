// The Windows platform object; no Bluetooth radio is reached from this build.

#include "platform/factory/make_platform_system.h"
#include "platform/windows/windows_platform.h"

namespace sk::platform {

std::shared_ptr<BluetoothBeacon> system_beacon() { return nullptr; }

PlatformPtr desktop_platform() { return windows::new_windows_platform(); }

}  // namespace sk::platform
