/*
 * Free space, part files and deletion here go straight to POSIX calls, and failures are told by
 * errno, which is read right after the call that set it. No state is kept between calls: the
 * number that makes part names differ lives in the caller's counter. A part file is created and
 * closed at once, so the caller gets a path to an empty file.
 */
#include "core/transfer/disk/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/transfer/disk/fd.h"
#include "fmt/format.h"

namespace sk::transfer {

namespace {
// Part names are tried this many times before giving up on a folder that
// already holds every one of them.
constexpr int kPartNameAttempts = 10'000;
}  // namespace

FreeSpace free_space_at(const Path& path) {
  Path at = path;
  for (;;) {
    struct stat st{};
    if (::stat(at.c_str(), &st) == 0) {
      struct statvfs vfs{};
      if (::statvfs(at.c_str(), &vfs) != 0) return {};
      // Both factors are widened before multiplying: 1,000 blocks of 4,096 bytes give 4,096,000.
      return {true, static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize)};
    }
    // The climb ends at a root or an empty path: "a/b" goes to "a", then to "", which has no
    // relative part, so the result is unknown.
    if (!at.has_relative_path() || at.parent_path() == at) return {};
    at = at.parent_path();
  }
}

Result<Path> new_part_path(const Path& partial_dir, std::atomic<std::uint64_t>& counter, const Clock& clock) {
  std::error_code ec;
  std::filesystem::create_directories(partial_dir, ec);
  if (ec) return fsutil::system_error(ec);
  for (int attempt = 0;; ++attempt) {
    // Relaxed order is enough, as only the uniqueness of the number matters.
    std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    Path path = partial_dir / fmt::format("{}-{}.part", clock.system_ms(), n);
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid()) return path;
    // Only a taken name is worth another number; other errors would repeat.
    if (errno != EEXIST || attempt + 1 >= kPartNameAttempts) return fsutil::system_error(fsutil::last_errno());
  }
}

void delete_file(const Path& path, std::string_view log_target) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  log::warn(log_target, "could not delete {}: {}", path.string(), fsutil::system_error(fsutil::last_errno()));
}

void clear_partial_folder(const Path& partial_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(partial_dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const Path& p = it->path();
    struct stat st{};
    // lstat judges a link itself, not its target.
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) continue;
    if (::unlink(p.c_str()) != 0) {
      log::debug("skerrivale_core::transfer", "could not remove {}: {}", p.string(),
                 fsutil::system_error(fsutil::last_errno()));
    }
  }
}

}  // namespace sk::transfer
