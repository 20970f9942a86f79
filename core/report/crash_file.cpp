#include "core/report/crash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace sk::report::detail {

namespace {

constexpr std::uint64_t kMaxSuffix = 100;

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

char* put_text(char* p, const char* s) {
  while (*s) *p++ = *s++;
  return p;
}

}  // namespace

char* put_decimal(char* p, std::uint64_t v) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

bool write_crash_file(int dir_fd, std::uint64_t at_ms, std::uint64_t pid, const char* data, std::size_t size,
                      char* name) {
  for (std::uint64_t n = 1; n <= kMaxSuffix; ++n) {
    char* p = put_decimal(name, at_ms);
    *p++ = '-';
    p = put_decimal(p, pid);
    if (n > 1) {
      *p++ = '-';
      p = put_decimal(p, n);
    }
    p = put_text(p, ".json");
    char* end = p;
    put_text(p, ".part")[0] = '\0';
    // O_EXCL: another thread of this process may be writing the same name.
    int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = write_all(fd, data, size);
    ok = ::close(fd) == 0 && ok;
    char part[64];
    put_text(part, name)[0] = '\0';
    *end = '\0';
    if (!ok) {
      ::unlinkat(dir_fd, part, 0);
      return false;
    }
    // A link, unlike a rename, never replaces a record of the same name.
    if (::linkat(dir_fd, part, dir_fd, name, 0) == 0) {
      ::unlinkat(dir_fd, part, 0);
      return true;
    }
    int err = errno;
    if (err == EEXIST) {
      ::unlinkat(dir_fd, part, 0);
      continue;
    }
    // A file system without hard links: the name was free when the part was made.
    if ((err == EPERM || err == EOPNOTSUPP) && ::renameat(dir_fd, part, dir_fd, name) == 0) return true;
    ::unlinkat(dir_fd, part, 0);
    return false;
  }
  return false;
}

}  // namespace sk::report::detail
