#include "app/main/host.h"

#include <windows.h>

#include <atomic>

#include "platform/windows/windows_platform.h"

namespace sk::main {

namespace {

// Set by the console's handler, waited on by the signals thread; made before
// any other thread runs.
HANDLE stop_event = nullptr;
std::atomic<bool> someone_waits{false};

BOOL WINAPI on_console_event(DWORD kind) {
  switch (kind) {
    case CTRL_C_EVENT:
      ::SetEvent(stop_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      if (!someone_waits.load()) return FALSE;
      // The system ends the process as soon as this returns: the stop ends it first.
      ::SetEvent(stop_event);
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void hold_stop_events() {
  stop_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_event && !::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    ::CloseHandle(stop_event);
    stop_event = nullptr;
  }
}

void wait_for_stop() {
  // Without the event nothing can be listened for: the wait ends at once, as if Ctrl+C had come.
  if (!stop_event) return;
  someone_waits.store(true);
  ::WaitForSingleObject(stop_event, INFINITE);
}

void release_stop_events() {
  if (stop_event) ::SetConsoleCtrlHandler(on_console_event, FALSE);
}

std::string system_words() {
#if defined(__x86_64__)
  return "windows x86_64";
#elif defined(__aarch64__)
  return "windows aarch64";
#else
  return "windows x86";
#endif
}

bool drives_desktop(const Platform& platform) {
  return dynamic_cast<const windows::WindowsPlatform*>(&platform) != nullptr;
}

}  // namespace sk::main
