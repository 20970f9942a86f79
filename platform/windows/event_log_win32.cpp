// Before windows.h: it brings asio, which wants winsock2.h first.
#include "platform/windows/windows_platform.h"

#include <windows.h>

#include "core/base/log.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {

namespace {
constexpr std::string_view kTarget = "skerrivale_platform::windows_lock_screen";
}

void WindowsPlatform::write_event_log(std::string_view text) {
  const HANDLE source = RegisterEventSourceW(nullptr, L"Skerrivale");
  if (!source) {
    log::warn(kTarget, "could not open the event log: {}", system_message(GetLastError()));
    return;
  }
  const std::wstring line = wide_of(text);
  const wchar_t* strings[] = {line.c_str()};
  if (!ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr)) {
    log::warn(kTarget, "could not write to the event log: {}", system_message(GetLastError()));
  }
  DeregisterEventSource(source);
}

}  // namespace sk::windows
