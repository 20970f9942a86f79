/*
 * POSIX side of the instance lock, built on flock. The lock belongs to the open file, so it lasts
 * until the descriptor is closed, which the system also does when a process dies.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app/instance/lock_file.h"

namespace sk::instance {

Result<fsutil::Fd> open_lock_file(const std::filesystem::path& path) {
  // O_CLOEXEC matters here: a program started from this one would otherwise inherit the descriptor
  // and keep the lock after this process ended.
  fsutil::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return fsutil::system_error(fsutil::last_errno());
  return fd;
}

LockTry try_lock(const fsutil::Fd& fd, Error& failure) {
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return LockTry::Taken;
  // The one error that means another holder; all others are reported as failures.
  if (errno == EWOULDBLOCK) return LockTry::HeldElsewhere;
  failure = fsutil::system_error(fsutil::last_errno());
  return LockTry::Failed;
}

Status touch_file(const std::filesystem::path& path) {
  fsutil::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return fsutil::system_error(fsutil::last_errno());
  return {};
}

bool take_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace sk::instance
