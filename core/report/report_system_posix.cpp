/*
 * Does the report's file work with plain descriptors, each opened and closed within one call, so
 * no state is shared between calls. Writing loops until every byte is out and tries to remove the
 * file on failure; reading fixes its range from the size at opening. Write failures come back as
 * errno codes, read failures as no value.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/report/report_system.h"

namespace sk::report::detail {

namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

}  // namespace

std::error_code write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL: a name already taken is never written over, and a link there is never followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno_code(errno);
  std::error_code ec;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // Saved first, since close and remove may both change errno; the error from remove goes to
      // ec and is not reported.
      const int why = errno;
      ::close(fd);
      std::filesystem::remove(path, ec);
      return errno_code(why);
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) {
    const int why = errno;
    std::filesystem::remove(path, ec);
    return errno_code(why);
  }
  return {};
}

std::optional<Tail> read_tail(const std::filesystem::path& path, std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // With 100 bytes and a limit of 30, reading starts at 70 and cut is true; a file within the
  // limit starts at 0.
  const std::uint64_t start = size > limit ? size - limit : 0;
  Tail tail;
  tail.cut = start > 0;
  tail.bytes.resize(static_cast<std::size_t>(size - start));
  std::size_t got = 0;
  while (got < tail.bytes.size()) {
    const ssize_t n = ::pread(fd, tail.bytes.data() + got, tail.bytes.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // The file shrank after fstat: what was read is kept, and the resize below drops the unfilled
    // rest.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  tail.bytes.resize(got);
  return tail;
}

std::optional<std::string> profile_folder() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

}  // namespace sk::report::detail
