#pragma once
// What the driver's setup and its system queries share. Windows only.

#include <windows.h>
#include <setupapi.h>

#include <string>
#include <string_view>

#include "core/sys/wide.h"

namespace sk::display {

// UTF-8 as the wide text the W functions take.
inline std::wstring wide_text(std::string_view utf8) {
  const std::u16string u = windows::to_wide(utf8);
  return std::wstring(u.begin(), u.end());
}

// A SetupDi device list, destroyed with its owner.
struct DeviceList {
  HDEVINFO h = INVALID_HANDLE_VALUE;
  DeviceList() = default;
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  ~DeviceList() {
    if (h != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h);
  }
};

}  // namespace sk::display
