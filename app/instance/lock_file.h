#pragma once
// The system's half of the instance lock: the lock file and the small marker files.

#include <filesystem>

#include "core/base/error.h"
#include "core/config/files/files.h"

namespace sk::instance {

// instance.lock for locking: opened for writing, created when missing, never
// truncated, and shared so that every copy can open it.
Result<fsutil::Fd> open_lock_file(const std::filesystem::path& path);

enum class LockTry { Taken, HeldElsewhere, Failed };
// One exclusive attempt that never waits; `failure` says why on Failed.
LockTry try_lock(const fsutil::Fd& fd, Error& failure);

// Creates the file, or empties it, and closes it at once.
Status touch_file(const std::filesystem::path& path);

// Removes the file; true when there was one to remove.
bool take_file(const std::filesystem::path& path);

}  // namespace sk::instance
