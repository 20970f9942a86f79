// The service program's logs on Win32: the shared steps, with the file made by
// CreateFileW as a new file.

#include <winsock2.h>
#include <windows.h>

#include "platform/windows/link/pipe_win32.h"
#include "core/sys/wide.h"
#include "service/src/logging/logging.h"
#include "service/src/logging/mode_log.h"

namespace sk::logging {

namespace {

// Everything, or as much as the file takes.
void write_file(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) || done == 0) return;
    bytes.remove_prefix(done);
  }
}

// A console for standard error, then able to show the colours' escapes.
bool stderr_is_console() {
  DWORD mode = 0;
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (!::GetConsoleMode(err, &mode)) return false;
  ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

}  // namespace

void init_logging(std::string_view mode) {
  const auto create = [](const std::filesystem::path& path) -> Result<RunLog::WriteAll> {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const std::wstring& w = path.native();
      const std::string shown =
          windows::from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
      return windows::last_win32_error().wrap(fmt::format("creating {}", shown));
    }
    return RunLog::WriteAll([h](std::string_view bytes) { write_file(h, bytes); });
  };
  init_mode_logging(mode, create, stderr_is_console());
}

}  // namespace sk::logging
