#include "platform/windows/base/helpers_win32.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "core/base/log.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {

namespace {
constexpr std::string_view kTarget = "skerrivale_platform::windows";
}

std::vector<std::string> own_arguments() {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return out;
  for (int i = 0; i < count; ++i) out.push_back(utf8_of(argv[i]));
  LocalFree(argv);
  return out;
}

bool lock_workstation() {
  if (LockWorkStation()) return true;
  log::warn(kTarget, "could not lock this computer: {}", system_message(GetLastError()));
  return false;
}

void show_message_box(std::string_view caption, const Error& error) {
  const std::vector<std::string> args = own_arguments();
  // The program's name is not an argument.
  if (args.size() > 1 && std::find(args.begin() + 1, args.end(), "--quiet") != args.end()) return;
  const std::wstring text = wide_of(error.to_string());
  const std::wstring title = wide_of(caption);
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace sk::windows
