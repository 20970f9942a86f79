#include "core/update/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sk::update::files {

Error errno_cause(std::string what, int err) { return Error(std::move(what), Error(std::strerror(err))); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return errno_cause(fmt::format("removing {}", file.string()), errno);
  fsutil::Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out.get() < 0) return errno_cause(fmt::format("creating {}", file.string()), errno);
  if (!write_all(out.get(), bytes) || (flush && ::fsync(out.get()) != 0) || out.close() != 0) {
    return errno_cause(fmt::format("writing {}", file.string()), errno);
  }
  return {};
}

Result<bool> name_open_file(int fd, const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return errno_cause(fmt::format("removing {}", file.string()), errno);
  if (::fchmod(fd, 0700) != 0) return false;
  // Through the descriptor, so the name goes to the very file written, whatever
  // stands at its old name by now.
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return errno_cause(fmt::format("creating {}", file.string()), errno);
  return false;
}

}  // namespace sk::update::files
