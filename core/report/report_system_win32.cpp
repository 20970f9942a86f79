/*
 * Does the report's file work through Win32 handles held by fsutil::Fd, so early returns need no
 * closing of their own. Writing and reading both loop over chunks, and a file that fails partway
 * through writing is deleted after its handle is let go. The profile folder is turned from wide
 * text to UTF-8.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "core/config/files/files.h"
#include "core/report/report_system.h"

namespace sk::report::detail {

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code code;
  fsutil::Fd file = fsutil::create_new(path, /*owner_only=*/false, code);
  if (!file.valid()) return code;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    // WriteFile takes a 32-bit count, so a larger size is written in steps of at most 1 GiB
    // instead of being truncated.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    const bool wrote = WriteFile(file.get(), bytes.data() + done, chunk, &n, nullptr);
    if (!wrote || n == 0) {
      // A write that succeeds with 0 bytes sets no last error, so io_error is given. The code is
      // taken before the cleanup, which may change the last error.
      code = wrote ? std::make_error_code(std::errc::io_error) : fsutil::last_errno();
      file.reset();
      DeleteFileW(path.c_str());
      return code;
    }
    done += n;
  }
  if (file.close() != 0) {
    code = fsutil::last_errno();
    DeleteFileW(path.c_str());
    return code;
  }
  return {};
}

std::optional<Tail> read_tail(const std::filesystem::path& path, std::uint64_t limit) {
  // The log's writer keeps it open: reading shares everything with it.
  fsutil::Fd file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.get(), &length) || length.QuadPart < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(length.QuadPart);
  const std::uint64_t start = size > limit ? size - limit : 0;
  Tail tail;
  tail.cut = start > 0;
  tail.bytes.resize(static_cast<std::size_t>(size - start));
  std::size_t got = 0;
  while (got < tail.bytes.size()) {
    // The 64-bit position is split over two fields: 5 GiB gives OffsetHigh 1 and Offset 1 GiB.
    const std::uint64_t at = start + got;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = tail.bytes.size() - got;
    DWORD n = 0;
    if (!::ReadFile(file.get(), tail.bytes.data() + got, left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left), &n,
                    &where)) {
      // Reading at an offset past the end fails with this error. The log has then shrunk since its
      // size was taken, and the bytes already read are kept.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return std::nullopt;
    }
    if (n == 0) break;
    got += n;
  }
  tail.bytes.resize(got);
  return tail;
}

std::optional<std::string> profile_folder() {
  PWSTR found = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &found);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && found) out = fsutil::utf8_of_wide(found, /*lossy=*/false);
  // Freed on failure too, as the shell call requires; a null pointer is accepted.
  CoTaskMemFree(found);
  return out;
}

}  // namespace sk::report::detail
