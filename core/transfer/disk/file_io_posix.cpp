/*
 * Thin wrappers over POSIX calls turn errno into std::error_code and take up what the raw calls
 * leave to the caller, such as interrupted or partial transfers. Opening functions return an owned
 * descriptor, which the size, seek, read and write functions borrow without closing. Reads and
 * writes move the descriptor's own position, so a seek decides where the next one starts.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/transfer/disk/file_io.h"

namespace sk::transfer::file_io {

std::optional<Entry> entry(const Path& path, bool follow_links) {
  struct stat st{};
  // With links followed, a link whose target is missing gives none; without, it is reported as a
  // link.
  if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  Entry out;
  out.kind = S_ISREG(st.st_mode)                           ? Kind::file
             : S_ISDIR(st.st_mode)                         ? Kind::folder
             : S_ISLNK(st.st_mode)                         ? Kind::link
             : S_ISFIFO(st.st_mode)                        ? Kind::fifo
             : S_ISSOCK(st.st_mode)                        ? Kind::socket
             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? Kind::device
                                                           : Kind::other;
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Seconds are widened before scaling: 2 s and 5 ns become 2,000,000,005.
  out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return out;
}

Fd open_for_reading(const Path& path, std::error_code& code) {
  // Without waiting: a FIFO put in a file's place would hold the open until a writer came.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    code = fsutil::last_errno();
    return fd;
  }
  struct stat st{};
  // Asks the open descriptor, not the path, so the file checked is the one that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    code = fsutil::last_errno();
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    // A folder can be opened read-only here, so it has to be refused by its type.
    code = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : fsutil::not_a_regular_file();
    return Fd();
  }
  // Non-blocking mode was needed only for the open; the other status flags are kept.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    code = fsutil::last_errno();
    return Fd();
  }
  code.clear();
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

Fd open_for_writing(const Path& path, std::error_code& code) {
  // O_NOFOLLOW guards the last path component only; links in parent folders are still followed.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  code = fd.valid() ? std::error_code() : fsutil::last_errno();
  return fd;
}

std::error_code create_if_missing(const Path& path) {
  // Without O_EXCL or O_TRUNC an existing file is opened and its content kept; the mode applies
  // only to a new one.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  return fd.valid() ? std::error_code() : fsutil::last_errno();
}

std::error_code opened_size(const Fd& fd, std::uint64_t& size) {
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fsutil::last_errno();
  size = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code seek_to(const Fd& fd, std::uint64_t offset) {
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fsutil::last_errno();
  return {};
}

// An empty buffer also gives 0, which a caller would take for the end of the file.
std::error_code read_some(const Fd& fd, std::span<std::uint8_t> buf, std::size_t& got) {
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return fsutil::last_errno();
  }
}

std::error_code write_all(const Fd& fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsutil::last_errno();
    }
    // A write may take fewer bytes: of 10, if 4 go out, the next round sends the other 6.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// rmdir itself refuses a folder that has entries, so no separate check is needed.
void remove_if_empty(const Path& folder) { ::rmdir(folder.c_str()); }

void remove_tree(const Path& folder, std::error_code& code) { std::filesystem::remove_all(folder, code); }

}  // namespace sk::transfer::file_io
