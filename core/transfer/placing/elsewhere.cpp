/*
 * Puts the mark on a file as an extended attribute and leaves folders alone; a failure ends in the
 * debug log.
 */
#include "core/transfer/placing/elsewhere.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include "core/base/log.h"
#include "core/config/files/files.h"

namespace sk::elsewhere {

namespace {
constexpr std::string_view kTarget = "skerrivale_core::transfer::elsewhere";
}

std::string zone_stream_path(std::string_view path) {
  std::string out(path);
  out += kZoneStream;
  return out;
}

void mark_from_elsewhere(const std::filesystem::path& path) {
  struct stat st{};
  // A failed stat does not end the call: the attribute is tried anyway, and its error is the one
  // logged.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  // setxattr replaces an earlier value: marking twice leaves one mark.
  if (::setxattr(path.c_str(), kZoneAttribute, kZoneMark.data(), kZoneMark.size(), 0) != 0) {
    log::debug(kTarget, "could not mark {} as from another computer: {}", path.string(),
               fsutil::system_error(fsutil::last_errno()));
  }
}

}  // namespace sk::elsewhere
