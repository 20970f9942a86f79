#pragma once
// The file system work around arriving files: free space, part files, deleting.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"

namespace sk::transfer {

using Path = std::filesystem::path;

struct FreeSpace {
  bool known = false;
  std::uint64_t bytes = 0;  // available to this user
};

// The free bytes of the volume that holds the nearest existing folder of the
// path (the path itself first); unknown when none exists or the system refuses.
FreeSpace free_space_at(const Path& path);
// Where free space is asked for: free_space_at, or what a test gives in its place.
using FreeSpaceOf = std::function<FreeSpace(const Path& path)>;

// Makes the partial folder when missing and a new, empty part file in it,
// "{ms}-{n}.part" with n taken from the counter; a name already taken (a file
// of an earlier run) is never touched: the next number is tried. The file is
// created for its owner alone.
Result<Path> new_part_path(const Path& partial_dir, std::atomic<std::uint64_t>& counter, const Clock& clock);

// Removes a file that will not be kept. A file that is not there is no failure;
// another failure is logged at warn level under the target.
void delete_file(const Path& path, std::string_view log_target);

// Removes every entry directly in the folder that is neither a folder nor a
// symbolic link: part files of an earlier run.
void clear_partial_folder(const Path& partial_dir);

}  // namespace sk::transfer
