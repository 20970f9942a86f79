#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/logging/log_sink.h"

namespace sk::logging::sink {

namespace {

bool write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fsutil::Fd open_appending(const std::filesystem::path& path, std::error_code& code) {
  fsutil::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  code = fd.valid() ? std::error_code() : fsutil::last_errno();
  return fd;
}

bool write_all(const fsutil::Fd& fd, std::string_view bytes) { return write_fd(fd.get(), bytes); }

bool write_stderr(std::string_view bytes) { return write_fd(STDERR_FILENO, bytes); }

bool stderr_takes_colour() { return ::isatty(STDERR_FILENO) == 1; }

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
}

}  // namespace sk::logging::sink
