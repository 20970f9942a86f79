// The service's life under the Win32 service manager: the dispatcher, the control
// handler and the status reports.

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "core/base/log.h"
#include "service/src/manager/scm.h"
#include "service/src/win32.h"

namespace sk::scm {

namespace {

constexpr std::string_view kTarget = "skerrivale_service::scm";

// Set before the dispatcher starts, read by service_main on its own thread.
const hub::HubSystem* g_system = nullptr;
std::atomic<SERVICE_STATUS_HANDLE> g_status{nullptr};
ControlEvents g_controls;

// Skips the report until the handler is registered.
struct ManagerSink : StatusSink {
  void report(const StatusReport& r) override {
    SERVICE_STATUS_HANDLE h = g_status.load();
    if (!h) return;
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = r.state;
    s.dwControlsAccepted = r.controls_accepted;
    s.dwWin32ExitCode = r.exit_code;
    s.dwServiceSpecificExitCode = r.specific_exit_code;
    s.dwWaitHint = r.wait_hint_ms;
    (void)::SetServiceStatus(h, &s);
  }
};
ManagerSink g_sink;

DWORD WINAPI control_handler(DWORD control, DWORD event_type, LPVOID, LPVOID) {
  return g_controls.handle(control, event_type, g_sink);
}

void WINAPI service_main(DWORD, LPWSTR*) {
  // The channel exists before the handler can be called, so no early control is lost to it.
  kit::Receiver<hub::ControlEvent> events = g_controls.open();
  SERVICE_STATUS_HANDLE h = ::RegisterServiceCtrlHandlerExW(L"SkerrivaleService", control_handler, nullptr);
  if (!h) {
    log::error(kTarget, "the service manager would not take a handler (error {})", ::GetLastError());
    return;
  }
  g_status.store(h);
  (void)run_service_main(std::move(events), g_sink, [](kit::Receiver<hub::ControlEvent> rx) {
    return hub::hub_main(std::move(rx), *g_system);
  });
}

}  // namespace

Status run_dispatcher(const hub::HubSystem& system) {
  g_system = &system;
  wchar_t name[] = L"SkerrivaleService";
  SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    return Error::format(
        "this is a Windows service, started by the service manager (error {}); to install it, run it with --install "
        "as an administrator",
        ::GetLastError());
  }
  return {};
}

}  // namespace sk::scm
