// The crash file's system steps on POSIX: names relative to the folder's descriptor.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/report/crash_file.h"

namespace sk::report::detail {

namespace {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

}  // namespace

CrashDir::~CrashDir() {
  if (fd_ >= 0) ::close(fd_);
}

CrashDir::CrashDir(CrashDir&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

std::error_code CrashDir::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_code();
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return {};
}

bool CrashDir::is_open() const { return fd_ >= 0; }

Made write_new(const CrashDir& dir, const char* name, const char* data, std::size_t size, std::error_code& error) {
  int fd = ::openat(dir.fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Made::taken;
    error = errno_code();
    return Made::failed;
  }
  bool ok = write_all(fd, data, size);
  if (!ok) error = errno_code();
  if (::close(fd) != 0 && ok) {
    error = errno_code();
    ok = false;
  }
  if (ok) return Made::done;
  ::unlinkat(dir.fd(), name, 0);
  return Made::failed;
}

Made place_new(const CrashDir& dir, const char* from, const char* to, std::error_code& error) {
  // A link, unlike a rename, never replaces a record of the same name.
  if (::linkat(dir.fd(), from, dir.fd(), to, 0) == 0) {
    ::unlinkat(dir.fd(), from, 0);
    return Made::done;
  }
  const int err = errno;
  if (err == EEXIST) {
    ::unlinkat(dir.fd(), from, 0);
    return Made::taken;
  }
  // A file system without hard links: the name was free when the part was made.
  if ((err == EPERM || err == EOPNOTSUPP) && ::renameat(dir.fd(), from, dir.fd(), to) == 0) return Made::done;
  error = std::error_code(err, std::generic_category());
  ::unlinkat(dir.fd(), from, 0);
  return Made::failed;
}

}  // namespace sk::report::detail
