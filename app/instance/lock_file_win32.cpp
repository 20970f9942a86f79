/*
 * Windows side of the instance lock, built on LockFileEx, with marker files made and removed by
 * plain file calls. The handle from open_lock_file carries the lock, so the caller must keep it
 * open.
 */
#include <windows.h>

#include "app/instance/lock_file.h"

namespace sk::instance {

Result<fsutil::Fd> open_lock_file(const std::filesystem::path& path) {
  // Sharing everything lets a later copy open the file while it is held, so that the refusal comes
  // from the lock and not from the open. OPEN_ALWAYS keeps existing contents.
  fsutil::Fd fd(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!fd.valid()) return fsutil::system_error(fsutil::last_errno());
  return fd;
}

// The whole range a file can have; the lock goes with the handle, so a copy that
// crashed never leaves it behind.
LockTry try_lock(const fsutil::Fd& fd, Error& failure) {
  OVERLAPPED at{};
  if (LockFileEx(fd.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &at))
    return LockTry::Taken;
  // With LOCKFILE_FAIL_IMMEDIATELY a range locked elsewhere gives this error instead of waiting.
  if (GetLastError() == ERROR_LOCK_VIOLATION) return LockTry::HeldElsewhere;
  failure = fsutil::system_error(fsutil::last_errno());
  return LockTry::Failed;
}

Status touch_file(const std::filesystem::path& path) {
  // CREATE_ALWAYS empties a file that is already there, so asking twice succeeds.
  fsutil::Fd fd(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!fd.valid()) return fsutil::system_error(fsutil::last_errno());
  return {};
}

bool take_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

}  // namespace sk::instance
