// The administrator's commands on Win32: the service control manager and HKLM.

#include <winsock2.h>
#include <windows.h>

#include "core/sys/wide.h"
#include "service/src/win32.h"

namespace sk::install {

namespace {

constexpr wchar_t kDisplayName[] = L"Skerrivale lock screen";
constexpr std::string_view kDescription =
    "Lets the computers you share this PC's keyboard and mouse with type at its lock screen, once you switch it on "
    "in Skerrivale's settings.";

std::wstring wide(std::string_view utf8) {
  const std::u16string w = windows::to_wide(utf8);
  return std::wstring(w.begin(), w.end());
}

std::uint32_t result_of(BOOL ok) { return ok ? 0 : static_cast<std::uint32_t>(::GetLastError()); }

// The image path as the manager starts it: quoted, no arguments.
std::wstring image_command(const std::filesystem::path& image) { return L"\"" + image.wstring() + L"\""; }

class ScmService : public ServiceHandle {
 public:
  explicit ScmService(SC_HANDLE h) : h_(h) {}
  ~ScmService() override { ::CloseServiceHandle(h_); }

  std::uint32_t update(const std::filesystem::path& image) override {
    const std::wstring command = image_command(image);
    return result_of(::ChangeServiceConfigW(h_, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                                            command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                            kDisplayName));
  }

  std::uint32_t describe() override {
    std::wstring text = wide(kDescription);
    SERVICE_DESCRIPTIONW d{};
    d.lpDescription = text.data();
    return result_of(::ChangeServiceConfig2W(h_, SERVICE_CONFIG_DESCRIPTION, &d));
  }

  std::uint32_t set_failure_actions() override {
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW f{};
    f.dwResetPeriod = 86400;
    f.cActions = 3;
    f.lpsaActions = actions;
    if (const auto err = result_of(::ChangeServiceConfig2W(h_, SERVICE_CONFIG_FAILURE_ACTIONS, &f)); err != 0) {
      return err;
    }
    // A hub that fails reports STOPPED with an error rather than crashing; the
    // restarts must cover that too.
    SERVICE_FAILURE_ACTIONS_FLAG flag{};
    flag.fFailureActionsOnNonCrashFailures = TRUE;
    return result_of(::ChangeServiceConfig2W(h_, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag));
  }

  std::uint32_t start() override { return result_of(::StartServiceW(h_, 0, nullptr)); }

  std::uint32_t send_stop() override {
    SERVICE_STATUS status{};
    return result_of(::ControlService(h_, SERVICE_CONTROL_STOP, &status));
  }

  bool is_stopped() override {
    SERVICE_STATUS status{};
    return ::QueryServiceStatus(h_, &status) && status.dwCurrentState == SERVICE_STOPPED;
  }

  std::uint32_t remove() override { return result_of(::DeleteService(h_)); }

 private:
  SC_HANDLE h_;
};

class ScmManager : public ServiceManager {
 public:
  ~ScmManager() override {
    if (h_) ::CloseServiceHandle(h_);
  }

  Status open() override {
    h_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h_) {
      return Error::format("could not open the service manager (error {}): this needs an administrator",
                           ::GetLastError());
    }
    return {};
  }

  Made create(const std::filesystem::path& image) override {
    const std::wstring name = wide(kServiceName);
    const std::wstring command = image_command(image);
    SC_HANDLE s = ::CreateServiceW(h_, name.c_str(), kDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    return made(s);
  }

  Made open_existing() override {
    const std::wstring name = wide(kServiceName);
    return made(::OpenServiceW(h_, name.c_str(), SERVICE_ALL_ACCESS));
  }

 private:
  static Made made(SC_HANDLE s) {
    if (!s) return {nullptr, static_cast<std::uint32_t>(::GetLastError())};
    return {std::make_unique<ScmService>(s), 0};
  }
  SC_HANDLE h_ = nullptr;
};

class MachineRegistry : public Registry {
 public:
  std::optional<std::uint32_t> read_dword(std::string_view key, std::string_view value) override {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, data = 0, size = sizeof data;
    const LSTATUS got =
        ::RegQueryValueExW(k, wide(value).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    ::RegCloseKey(k);
    if (got != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return std::nullopt;
    return static_cast<std::uint32_t>(data);
  }

  Status write_dword(std::string_view key, std::string_view value) override {
    HKEY k = nullptr;
    const LSTATUS opened = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &k, nullptr);
    if (opened != ERROR_SUCCESS) return Error::format("could not open HKLM\\{} (error {})", key, opened);
    const DWORD one = 1;
    const LSTATUS set =
        ::RegSetValueExW(k, wide(value).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    ::RegCloseKey(k);
    if (set != ERROR_SUCCESS) return Error::format("could not set {} (error {})", value, set);
    return {};
  }

  bool delete_value(std::string_view key, std::string_view value) override {
    HKEY k = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                          nullptr, &k, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    (void)::RegDeleteValueW(k, wide(value).c_str());
    ::RegCloseKey(k);
    return true;
  }

  void delete_key(std::string_view key) override { (void)::RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(key).c_str()); }
};

}  // namespace

std::unique_ptr<ServiceManager> make_win32_manager() { return std::make_unique<ScmManager>(); }
std::unique_ptr<Registry> make_win32_registry() { return std::make_unique<MachineRegistry>(); }

}  // namespace sk::install
