// The login list on the real registry, APPDATA and file system.

#include <windows.h>

#include <fmt/format.h>

#include "platform/autostart/autostart.h"
#include "platform/autostart/login_list.h"
#include "platform/sysproxy/win32_store.h"
#include "core/config/files/files.h"
#include "core/sys/own_program.h"

namespace sk::autostart {

namespace {

std::optional<Path> appdata() {
  const DWORD n = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(L"APPDATA", buf.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  buf.resize(got);
  return Path(buf);
}

Result<Path> module_path() {
  if (auto exe = windows::own_program_path()) return *exe;
  return Error("no path to this program", Error::format("error {}", ::GetLastError()));
}

LoginSystem real_system() {
  static system_proxy::CurrentUserRegistry reg;
  return {&reg, appdata,
          [](const Path& p) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            return ::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data) != FALSE;
          },
          [](const Path& p) -> Status {
            if (::DeleteFileW(p.c_str())) return {};
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
            return Error(fmt::format("removing {}", fsutil::path_text(p)), Error::format("error {}", code));
          },
          module_path};
}

}  // namespace

bool is_autostart_on() { return is_autostart_on(real_system()); }
bool can_locate_program() { return module_path().ok(); }
Result<void> set_autostart(bool on) { return set_autostart(real_system(), on); }

}  // namespace sk::autostart
