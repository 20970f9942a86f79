#include <windows.h>

#include <algorithm>

#include "app/logging/log_sink.h"

namespace sk::logging::sink {

namespace {

bool write_handle(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

}  // namespace

fsutil::Fd open_appending(const std::filesystem::path& path, std::error_code& code) {
  // Made first on its own so that a new log gets the owner-only access list; a
  // log that is there already is kept as it is.
  fsutil::create_new(path, /*owner_only=*/true, code);
  if (code && code != std::errc::file_exists) return fsutil::Fd();
  // Append access alone: every write lands at the end, whoever else appends.
  // Sharing delete lets the running copy rename the file while others hold it.
  fsutil::Fd fd(CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  code = fd.valid() ? std::error_code() : fsutil::last_errno();
  return fd;
}

bool write_all(const fsutil::Fd& fd, std::string_view bytes) { return write_handle(fd.get(), bytes); }

bool write_stderr(std::string_view bytes) {
  // A program without a console has no standard error: its copies are lost.
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  return write_handle(h, bytes);
}

bool stderr_takes_colour() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace sk::logging::sink
