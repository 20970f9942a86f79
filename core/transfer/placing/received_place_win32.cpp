#include <windows.h>

#include <system_error>

#include "core/transfer/placing/received_place.h"

namespace sk::transfer::placing {

std::error_code make_dir(const Path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  return fsutil::last_errno();
}

// Without MOVEFILE_REPLACE_EXISTING a name that is taken is never replaced.
std::error_code move_new(const Path& source, const Path& target) {
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  return fsutil::last_errno();
}

// Copies into a new file that must not exist yet; a name that is taken comes back as such.
std::error_code copy_new(const Path& source, const Path& target, bool& reserved) {
  reserved = true;
  if (CopyFileW(source.c_str(), target.c_str(), /*bFailIfExists=*/TRUE)) return {};
  const std::error_code code = fsutil::last_errno();
  reserved = code != std::errc::file_exists;
  if (code != std::errc::file_exists) DeleteFileW(target.c_str());
  return code;
}

}  // namespace sk::transfer::placing
