// The Windows platform object and the overlay's windows; no Bluetooth radio is reached from this build.

#include "platform/factory/make_platform_system.h"
#include "platform/overlay/overlay.h"
#include "platform/windows/screens/overlay_win32.h"
#include "platform/windows/windows_platform.h"

namespace sk::platform {

std::shared_ptr<BluetoothBeacon> system_beacon() { return nullptr; }

PlatformPtr desktop_platform() {
  overlay::set_process_overlay_options(windows::overlay_options());
  return windows::new_windows_platform();
}

}  // namespace sk::platform
