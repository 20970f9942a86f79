#pragma once
// Placing received items: how they are named when a name is taken, how failing
// to create one reads, and the system calls that never replace what stands.

#include <string>
#include <string_view>
#include <system_error>

#include "core/base/error.h"
#include "core/config/files/files.h"
#include "core/files/names.h"
#include "core/transfer/receiving/items.h"
#include "fmt/format.h"

namespace sk::transfer::placing {

inline std::string numbered(std::string_view safe, int n) {
  if (n == 1) return std::string(safe);
  auto [stem, ext] = files::split_extension(safe);
  return fmt::format("{} ({}){}", stem, n, ext);
}

// A folder has no extension: "Photos.2024" becomes "Photos.2024 (2)".
inline std::string numbered_folder(std::string_view safe, int n) {
  if (n == 1) return std::string(safe);
  return fmt::format("{} ({})", safe, n);
}

inline Error creating(const Path& p, std::error_code code) {
  return fsutil::system_error(code).wrap(fmt::format("creating {}", fsutil::path_text(p)));
}

inline Error saving(const Path& p, std::error_code code) {
  return fsutil::system_error(code).wrap(fmt::format("saving {}", fsutil::path_text(p)));
}

// Each gives file_exists when the name is taken.
std::error_code make_dir(const Path& path);
std::error_code move_new(const Path& source, const Path& target);  // same volume only
// reserved: the target's name was taken before the copy failed (the file is gone again).
std::error_code copy_new(const Path& source, const Path& target, bool& reserved);

}  // namespace sk::transfer::placing
