/*
 * Reads, writes, replaces and sets aside whole files through POSIX and Linux calls, giving
 * failures back as values taken from errno. Both writers end in one routine that writes, flushes
 * and closes, so they report success only after the flush and the close have succeeded. A
 * replacement goes from a new temporary file, through a rename, to a folder sync, and readers see
 * either the old bytes or the new ones. Descriptors live in Fd holders, so an early return closes
 * them.
 */
#include "core/config/files/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sk::fsutil {

// Setting -1 makes a second call do nothing, which matters because the destructor and move
// assignment both come here.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The holder is emptied even when the close fails, so the destructor cannot close a number that
// may by then belong to another file.
int Fd::close() {
  int r = ::close(fd_);
  fd_ = -1;
  return r;
}

// errno is overwritten by later calls, so take this right after the call that failed.
std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

ReadFile read_file(const Path& path) {
  ReadFile out;
  // Without waiting: a FIFO in the file's place would hold the open until a writer came.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    out.code = last_errno();
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.code = last_errno();
    return out;
  }
  // Opening a folder read-only succeeds on POSIX, so it has to be recognised here.
  if (S_ISDIR(st.st_mode)) {
    out.code = std::make_error_code(std::errc::is_a_directory);
    return out;
  }
  // Nor is a device or a FIFO read, which could block or never end.
  if (!S_ISREG(st.st_mode)) {
    out.code = not_a_regular_file();
    return out;
  }
  // The size is only a hint for the reservation; files under /proc report 0 and still have
  // content, so the loop reads until end of file.
  if (st.st_size > 0) out.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.code = last_errno();
      // A failed read never hands out the part that was read before it.
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

// write may take fewer bytes than asked, so the loop moves on by what was accepted.
Status write_all_flushed(Fd& fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(last_errno());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return system_error(last_errno());
  if (fd.close() != 0) return system_error(last_errno());
  return {};
}

}  // namespace

Status write_file_flushed(const Path& path, std::string_view bytes, bool owner_only) {
  const mode_t mode = owner_only ? 0600 : 0666;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return system_error(last_errno());
  // A file that was already there keeps its old mode; narrow it first.
  if (owner_only && ::fchmod(fd.get(), 0600) != 0) return system_error(last_errno());
  return write_all_flushed(fd, bytes);
}

Result<Path> write_new_temp_flushed(const Path& dir, std::string_view name, std::string_view bytes) {
  // mkostemps creates the file exclusively and owner-only under a name no other save holds.
  std::string path = (dir.empty() ? Path(".") : dir) / name;
  path += ".XXXXXX.tmp";
  // The 4 is the length of ".tmp"; the six X before it are overwritten inside path, which then
  // holds the real name.
  Fd fd(::mkostemps(path.data(), 4, O_CLOEXEC));
  if (fd.get() < 0) return system_error(last_errno());
  if (Status written = write_all_flushed(fd, bytes); !written) {
    ::unlink(path.c_str());
    return std::move(written).error();
  }
  return Path(std::move(path));
}

Status sync_dir(const Path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return system_error(last_errno());
  if (::fsync(fd.get()) != 0) return system_error(last_errno());
  return {};
}

std::string path_text(const Path& path) { return path.string(); }

Path path_from_utf8(std::string_view utf8) { return Path(std::string(utf8)); }

Status remove_file(const Path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return system_error(last_errno());
}

// After a successful link both names stand for the file; after the rename only target does.
std::error_code place_exclusively(const Path& tmp, const Path& target) {
  if (::link(tmp.c_str(), target.c_str()) == 0) return {};
  if (errno == EEXIST) return last_errno();
  // File systems without hard links.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  return last_errno();
}

std::optional<FileStamp> file_stamp(const Path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Device and inode tell a replaced file from the old one even when time and size agree.
  return FileStamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_dev, st.st_ino, st.st_size};
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

Status replace_file_flushed(const Path& dir, std::string_view name, std::string_view bytes) {
  auto tmp = write_new_temp_flushed(dir, name, bytes);
  if (!tmp) return std::move(tmp).error();
  const Path target = dir / name;
  if (::rename(tmp->c_str(), target.c_str()) != 0) {
    // The error is built before unlink, which may change errno.
    Error failed = system_error(last_errno());
    ::unlink(tmp->c_str());
    return failed;
  }
  // The rename itself must reach the disk for the new bytes to survive a power cut.
  (void)sync_dir(dir);
  return {};
}

}  // namespace sk::fsutil

namespace sk::files {

Result<std::filesystem::path> move_aside(const std::filesystem::path& file,
                                         const std::filesystem::path& first_target) {
  for (int n = 1; n <= kMoveAsideNames; ++n) {
    std::filesystem::path candidate = first_target;
    if (n > 1) candidate += "." + std::to_string(n);
    struct stat st {};
    // lstat looks at a link itself, so even a dangling link counts as taken.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    // Never replace a copy that appeared meanwhile.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
      return candidate;
    if (errno == EEXIST) continue;
    // EINVAL and ENOSYS mean that RENAME_NOREPLACE is not supported here; only then is the plain
    // rename tried.
    if (errno != EINVAL && errno != ENOSYS) return fsutil::system_error(fsutil::last_errno());
    if (::rename(file.c_str(), candidate.c_str()) == 0) return candidate;
    return fsutil::system_error(fsutil::last_errno());
  }
  return Error::format("{} copies set aside already", kMoveAsideNames);
}

}  // namespace sk::files
