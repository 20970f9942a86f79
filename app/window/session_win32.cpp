#include "app/window/session.h"

#include <windows.h>

#include <mutex>
#include <utility>
#include <vector>

#include "core/base/kept.h"
#include "core/base/log.h"

namespace sk::window {

namespace {

std::mutex g_mu;
Kept<std::vector<std::function<void()>>> g_waiting;  // guarded by g_mu

// The console runs this on a thread it starts for the event.
BOOL WINAPI console_event(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  std::vector<std::function<void()>> ended;
  {
    std::lock_guard lock(g_mu);
    ended.swap(*g_waiting);
  }
  if (type == CTRL_CLOSE_EVENT && ended.empty()) return FALSE;
  for (auto& fn : ended) fn();
  // Windows ends the process once this returns from a closing console: waiting
  // here gives the window the few seconds it allows to close in order.
  if (type == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

bool have_display() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  // Unknown: take it for the person's desktop, where opening the window tells more.
  if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void on_end_request(std::function<void()> ended) {
  std::lock_guard lock(g_mu);
  static const bool installed = [] {
    if (SetConsoleCtrlHandler(console_event, TRUE)) return true;
    log::warn("skerrivale::ui", "Ctrl+C cannot end the window: the console handler was refused ({})", GetLastError());
    return false;
  }();
  if (!installed) return;
  g_waiting->push_back(std::move(ended));
}

}  // namespace sk::window
