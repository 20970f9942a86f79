#include "service/src/logging/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "service/src/logging/mode_log.h"

namespace sk::logging {

namespace {

// Everything, or as much as the file takes.
void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void init_logging(std::string_view mode) {
  const auto create = [](const std::filesystem::path& path) -> Result<RunLog::WriteAll> {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Error(fmt::format("creating {}", path.string()), Error(std::strerror(errno)));
    return RunLog::WriteAll([fd](std::string_view bytes) { write_fd(fd, bytes); });
  };
  init_mode_logging(mode, create, ::isatty(STDERR_FILENO) == 1);
}

}  // namespace sk::logging
