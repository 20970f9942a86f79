// Placing received items, the same on every system; the system calls are in
// received_place_posix.cpp and received_place_win32.cpp.

#include <system_error>

#include "core/transfer/placing/elsewhere.h"
#include "core/transfer/placing/received.h"
#include "core/transfer/placing/received_place.h"

namespace sk::transfer {

using placing::copy_new;
using placing::creating;
using placing::make_dir;
using placing::move_new;
using placing::numbered;
using placing::numbered_folder;
using placing::saving;

Result<Path> create_received_dir(const Path& parent, std::string_view name) {
  std::string safe = files::sanitize_file_name(name);
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return creating(parent, ec);
  for (int n = 1; n <= kNumberedNames; ++n) {
    Path p = parent / fsutil::path_from_utf8(numbered_folder(safe, n));
    const std::error_code made = make_dir(p);
    if (!made) return p;
    if (made != std::errc::file_exists) return creating(p, made);
  }
  return Error(fmt::format("{} already holds {} folders called {}", fsutil::path_text(parent), kNumberedNames, safe));
}

Result<Path> create_received_file(const Path& folder, std::string_view name, const Path& source, bool copy) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return creating(folder, ec);
  std::string safe = files::sanitize_file_name(name);
  if (!copy) elsewhere::mark_from_elsewhere(source);
  bool moving = !copy;
  for (int n = 1; n <= kNumberedNames; ++n) {
    Path target = folder / fsutil::path_from_utf8(numbered(safe, n));
    if (moving) {
      const std::error_code moved = move_new(source, target);
      if (!moved) return target;
      if (moved == std::errc::file_exists) continue;
      moving = false;  // another volume, or no such move here: copy it instead
    }
    bool reserved = false;
    std::error_code copied = copy_new(source, target, reserved);
    if (copied == std::errc::file_exists) continue;
    if (copied) return reserved ? saving(target, copied) : creating(target, copied);
    // A copy is a new file, so it takes the mark whether or not the source had it.
    elsewhere::mark_from_elsewhere(target);
    if (!copy) (void)fsutil::remove_file(source);
    return target;
  }
  return Error(fmt::format("{} already holds {} files called {}", fsutil::path_text(folder), kNumberedNames, safe));
}

}  // namespace sk::transfer
