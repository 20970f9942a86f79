// Starting the browser on Win32: the address handed to ShellExecuteW "open", so
// the system's handler for http and https opens it; SKERRIVALE_BROWSER's program
// is started by CreateProcessW with the address as its one argument. Never a shell.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "core/account/sign_in/browser.h"
#include "core/config/files/files.h"
#include "core/sys/command_line.h"
#include "core/sys/opening.h"

namespace sk::account {

namespace {

std::wstring wide(std::string_view utf8) { return fsutil::path_from_utf8(utf8).native(); }

std::optional<std::string> chosen_browser() {
  const wchar_t* name = L"SKERRIVALE_BROWSER";
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::vector<wchar_t> buf(needed);
  const DWORD got = GetEnvironmentVariableW(name, buf.data(), needed);
  if (got == 0 || got >= needed) return std::nullopt;
  return fsutil::utf8_of_wide(std::wstring_view(buf.data(), got), /*lossy=*/false);
}

Status start_program(const std::vector<std::string>& args) {
  std::wstring line = wide(windows::command_parameters(args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With a program name and no folder, the system's search finds it as POSIX's PATH would.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Error::format("cannot start {}: {}", args[0], fsutil::system_error(fsutil::last_errno()).message());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace

Status open_in_browser(const std::string& url) {
  SK_CHECK(sys::refuse_non_web(url));
  const std::optional<std::string> chosen = chosen_browser();
  if (chosen && !chosen->empty()) return start_program(browser_args(url, *chosen));
  // ShellExecute wants COM on the calling thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const auto r = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) CoUninitialize();
  if (r > 32) return {};
  return Error::format("cannot open the browser (ShellExecute returned {})", r);
}

}  // namespace sk::account
