#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/transfer/disk/fd.h"
#include "core/transfer/placing/received_place.h"

namespace sk::transfer::placing {

std::error_code make_dir(const Path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  return fsutil::last_errno();
}

std::error_code move_new(const Path& source, const Path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  return fsutil::last_errno();
}

// Copies into a new file that must not exist yet; EEXIST comes back as such. The name is
// taken first, so a source that cannot be read fails the saving, not the naming.
std::error_code copy_new(const Path& source, const Path& target, bool& reserved) {
  reserved = false;
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out.valid()) return fsutil::last_errno();
  reserved = true;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) {
    std::error_code ec = fsutil::last_errno();
    ::unlink(target.c_str());
    return ec;
  }
  for (;;) {
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      std::error_code ec = fsutil::last_errno();
      ::unlink(target.c_str());
      return ec;
    }
    break;  // no kernel copy here: copy by hand from where it stopped
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return {};
    std::error_code ec;
    if (n < 0) ec = fsutil::last_errno();
    for (ssize_t done = 0; !ec && done < n;) {
      ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) ec = fsutil::last_errno();
      if (w > 0) done += w;
    }
    if (ec) {
      ::unlink(target.c_str());
      return ec;
    }
  }
}

}  // namespace sk::transfer::placing
