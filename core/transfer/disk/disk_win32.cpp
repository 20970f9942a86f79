/*
 * Windows calls give the same results here as the interface promises elsewhere: free space by
 * climbing to something that exists, part files under unused names, and quiet removal. Paths stay
 * wide for the system calls and are turned into text only for log lines. Creating and deleting
 * single files go through fsutil, which reports errors as codes that can be compared with
 * std::errc.
 */
#include <windows.h>

#include <system_error>

#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/transfer/disk/disk.h"
#include "fmt/format.h"

namespace sk::transfer {

namespace {
// Counts names tried within one call; the last refusal is then returned as the error.
constexpr int kPartNameAttempts = 10'000;

// A junction or a symbolic link: a reparse point whose tag marks a name surrogate.
bool is_name_surrogate(const WIN32_FIND_DATAW& entry) {
  // The find data holds a reparse tag in dwReserved0 only when the reparse attribute is set, so
  // that attribute is tested first.
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (entry.dwReserved0 & 0x20000000u);
}
}  // namespace

FreeSpace free_space_at(const Path& path) {
  Path at = path;
  for (;;) {
    WIN32_FILE_ATTRIBUTE_DATA attrs{};
    if (GetFileAttributesExW(at.c_str(), GetFileExInfoStandard, &attrs)) {
      // The volume is asked through a folder: a file's own path gives no answer.
      const Path folder = (attrs.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !at.has_parent_path()
                              ? at
                              : at.parent_path();
      ULARGE_INTEGER available{};
      // The second argument receives the bytes available to the caller, which a quota can make
      // smaller than the volume's free total.
      if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return {};
      return {true, available.QuadPart};
    }
    // "Q:\x" climbs to "Q:\", which has no relative part; if that fails too, the space is unknown.
    if (!at.has_relative_path() || at.parent_path() == at) return {};
    at = at.parent_path();
  }
}

Result<Path> new_part_path(const Path& partial_dir, std::atomic<std::uint64_t>& counter, const Clock& clock) {
  std::error_code ec;
  std::filesystem::create_directories(partial_dir, ec);
  if (ec) return fsutil::system_error(ec);
  for (int attempt = 0;; ++attempt) {
    std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    Path path = partial_dir / fmt::format("{}-{}.part", clock.system_ms(), n);
    std::error_code code;
    fsutil::Fd fd = fsutil::create_new(path, /*owner_only=*/true, code);
    // The handle closes on return, leaving an empty file that keeps the name taken.
    if (fd.valid()) return path;
    if (code != std::errc::file_exists || attempt + 1 >= kPartNameAttempts) return fsutil::system_error(code);
  }
}

void delete_file(const Path& path, std::string_view log_target) {
  if (Status removed = fsutil::remove_file(path); !removed)
    log::warn(log_target, "could not delete {}: {}", fsutil::path_text(path), removed.error());
}

void clear_partial_folder(const Path& partial_dir) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((partial_dir / L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop, continue still runs FindNextFileW, so skipping moves on. The "." and
    // ".." entries are folders and are skipped here too.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || is_name_surrogate(entry)) continue;
    const Path p = partial_dir / entry.cFileName;
    if (!DeleteFileW(p.c_str()))
      log::debug("skerrivale_core::transfer", "could not remove {}: {}", fsutil::path_text(p),
                 fsutil::system_error(fsutil::last_errno()));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

}  // namespace sk::transfer
