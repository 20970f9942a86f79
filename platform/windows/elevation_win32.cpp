#include "platform/windows/elevation_win32.h"

// Before windows.h: they bring asio, which wants winsock2.h first.
#include "platform/windows/base/helpers.h"
#include "platform/windows/windows_platform.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/base/helpers_win32.h"
#include "core/sys/own_program.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {

namespace {

static_assert(sizeof(SHELLEXECUTEINFOW) == 112);

// COM for the calling thread around one start; ShellExecute may hand work to the shell.
class ComForStart {
 public:
  ComForStart() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComForStart() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// Closes a service manager handle on every way out.
struct ServiceHandle {
  SC_HANDLE h = nullptr;
  ~ServiceHandle() {
    if (h) CloseServiceHandle(h);
  }
};

std::string utf8_path(const std::filesystem::path& p) { return utf8_of(p.native()); }

std::vector<std::string> program_files_folders() {
  std::vector<std::string> folders;
  for (const KNOWNFOLDERID* id : {&FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramFilesX86}) {
    PWSTR p = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(*id, KF_FLAG_DONT_VERIFY, nullptr, &p)) && p) folders.push_back(utf8_of(p));
    CoTaskMemFree(p);
  }
  return folders;
}

// The service as the system sees it: Running when it runs.
ServiceState system_service_state() {
  const std::optional<std::filesystem::path> own = own_program_path();
  if (!own) return ServiceState::PathUnknown;
  if (!under_program_files(utf8_path(*own), program_files_folders())) return ServiceState::NotForAllUsers;
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager.h) return ServiceState::NotInstalled;
  ServiceHandle service{OpenServiceW(manager.h, L"SkerrivaleService", SERVICE_QUERY_STATUS)};
  if (!service.h) return ServiceState::NotInstalled;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.h, &status) || status.dwCurrentState != SERVICE_RUNNING) {
    return ServiceState::NotRunning;
  }
  return ServiceState::Running;
}

}  // namespace

Result<std::filesystem::path> own_path() {
  if (auto p = own_program_path()) return *p;
  return Error(system_message(GetLastError()));
}

Result<std::filesystem::path> service_program_path() {
  auto own = own_path();
  if (!own) return std::move(own).error();
  auto beside = windows::service_program_path(utf8_path(*own));
  if (!beside) return std::move(beside).error();
  return std::filesystem::path(wide_of(*beside));
}

Status launch_elevated(const std::filesystem::path& program, std::span<const std::string> arguments) {
  const std::wstring parameters = wide_of(command_parameters(arguments));
  std::intptr_t result = 0;
  {
    ComForStart com;
    result = reinterpret_cast<std::intptr_t>(
        ShellExecuteW(nullptr, L"runas", program.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  }
  return launch_result(result);
}

Result<std::optional<int>> launch_elevated_and_wait(const std::filesystem::path& program,
                                                    std::span<const std::string> arguments,
                                                    std::chrono::milliseconds limit) {
  const std::wstring parameters = wide_of(command_parameters(arguments));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  BOOL started = FALSE;
  DWORD failure = 0;
  {
    ComForStart com;
    started = ShellExecuteExW(&info);
    if (!started) failure = GetLastError();
  }
  if (!started) return Error("Windows would not start it: " + system_message(failure));
  if (!info.hProcess) return std::optional<int>{};
  const auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 0);
  const DWORD wait = wait_limit_ms(static_cast<std::uint64_t>(ms / 1000),
                                   static_cast<std::uint32_t>(ms % 1000) * 1000000u);
  std::optional<int> code;
  DWORD exit = 0;
  if (WaitForSingleObject(info.hProcess, wait) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &exit)) {
    code = static_cast<int>(exit);
  }
  CloseHandle(info.hProcess);
  return code;
}

bool WindowsPlatform::is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

// The administrator prompt is always there to ask.
bool WindowsPlatform::can_elevate() { return true; }

// The driver ships beside the program and installs through the administrator prompt.
bool WindowsPlatform::can_install_display_driver() { return true; }

Result<void> WindowsPlatform::run_elevated(std::vector<std::string> args) {
  auto own = own_path();
  if (!own) return std::move(own).error();
  return launch_elevated(*own, args);
}

Result<std::optional<int>> WindowsPlatform::run_elevated_and_wait(std::vector<std::string> args,
                                                                  std::chrono::milliseconds limit) {
  auto own = own_path();
  if (!own) return std::move(own).error();
  return launch_elevated_and_wait(*own, args, limit);
}

Result<void> WindowsPlatform::install_service(bool install) {
  auto program = windows::service_program_path();
  if (!program) return std::move(program).error();
  if (GetFileAttributesW(program->c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Error::format("{} is not beside Skerrivale; run the installer again, for all users", utf8_path(*program));
  }
  const std::string argument = install ? "--install" : "--uninstall";
  return launch_elevated(*program, std::span(&argument, 1));
}

ServiceState WindowsPlatform::service_status() {
  const ServiceState system = service_manager_ ? service_manager_() : system_service_state();
  if (system != ServiceState::Running) return system;
  // The flag is read without waiting: a reader may see the previous value once.
  const LockScreenClient* client = lock_screen_client_.load();
  return client && client->link->connected ? ServiceState::Connected : ServiceState::Running;
}

}  // namespace sk::windows
