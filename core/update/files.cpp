/*
 * Does the update's file steps with POSIX calls. A part file is opened with open_to_write, emptied
 * or continued at its end, filled by write_all and given its final name by name_open_file;
 * write_new_file makes the installer from bytes in memory instead. Once a file is open the steps
 * work on its descriptor, so a change of its name meanwhile does not redirect them. Failures come
 * back as an error code, an Error naming the step, or an empty value.
 */
#include "core/update/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sk::update::files {

namespace {

// The generic category fits errno values, so callers can compare the code with std::errc.
std::error_code errno_code(int err) { return std::error_code(err, std::generic_category()); }

}  // namespace

Error cause(std::string what, std::error_code code) { return Error(std::move(what), Error(code.message())); }

Error errno_cause(std::string what, int err) { return Error(std::move(what), Error(std::strerror(err))); }

std::error_code write_all(const Fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    // A signal that interrupts the call before any byte was written is no failure; the same bytes
    // are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_code(errno);
    // write may take fewer bytes than asked: if 4,096 of 10,000 were taken, the next round offers
    // the remaining 5,904.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_new_file(const std::filesystem::path& file, std::string_view bytes, bool flush) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return errno_cause(fmt::format("removing {}", file.string()), errno);
  // O_EXCL makes the open fail if something took the name after the unlink, so the bytes never go
  // into a file or link placed there.
  Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out.get() < 0) return errno_cause(fmt::format("creating {}", file.string()), errno);
  if (std::error_code w = write_all(out, bytes)) return cause(fmt::format("writing {}", file.string()), w);
  // A write error may be reported only by fsync or close, so both results count before the file is
  // called written.
  if ((flush && ::fsync(out.get()) != 0) || out.close() != 0) {
    return errno_cause(fmt::format("writing {}", file.string()), errno);
  }
  return {};
}

Result<bool> name_open_file(const Fd& fd, const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return errno_cause(fmt::format("removing {}", file.string()), errno);
  // The part file was made with 0600. The mode is set before the file gets its name, so the
  // installer never appears there without its final mode.
  if (::fchmod(fd.get(), 0700) != 0) return false;
  // Through the descriptor, so the name goes to the very file written, whatever
  // stands at its old name by now.
  const std::string self = fmt::format("/proc/self/fd/{}", fd.get());
  // AT_SYMLINK_FOLLOW is needed because the /proc entry is itself a link; without it, linkat would
  // try to name that link. This adds a name and keeps the old one, so the part file's name still
  // has to be removed afterwards.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return errno_cause(fmt::format("creating {}", file.string()), errno);
  return false;
}

std::error_code make_private_folder(const std::filesystem::path& folder) {
  // Makes only the last folder of the path; a missing parent is returned as an error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_code(errno);
  return {};
}

std::optional<Identity> identity_of(const Fd& fd) {
  // fstat describes the open file, not what its path names by now. Device and inode identify a
  // file only as a pair.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  Identity id;
  id.regular = S_ISREG(st.st_mode);
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
  return id;
}

Fd open_to_read(const std::filesystem::path& file) {
  // O_NOFOLLOW refuses a link as the last part of the path only. A folder or a pipe can still be
  // opened here; identity_of tells them from a plain file.
  return Fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

Fd open_to_write(const std::filesystem::path& file, std::error_code& code) {
  // Without O_TRUNC an existing part keeps its bytes, and the position starts at 0, so appending
  // needs seek_to_end first. For a pipe that nobody reads, O_NONBLOCK makes the open fail at once
  // instead of waiting.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  code = fd.valid() ? std::error_code() : errno_code(errno);
  return fd;
}

// One read, repeated only after an interruption; it may bring fewer bytes than room. got is set on
// success only.
std::error_code read_some(const Fd& fd, char* buf, std::size_t room, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_code(errno);
    got = static_cast<std::size_t>(n);
    return {};
  }
}

std::error_code seek_to_end(const Fd& fd) {
  if (::lseek(fd.get(), 0, SEEK_END) < 0) return errno_code(errno);
  return {};
}

std::error_code truncate_to_empty(const Fd& fd) {
  // Changes the length only; the file position stays where it was.
  if (::ftruncate(fd.get(), 0) != 0) return errno_code(errno);
  return {};
}

Fd duplicate(const Fd& fd, std::error_code& code) {
  // Both descriptors share one file position, and the file stays open until the last of them is
  // closed.
  Fd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  code = copy.valid() ? std::error_code() : errno_code(errno);
  return copy;
}

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit) {
  Fd in(open_to_read(file));
  if (!in.valid()) return std::nullopt;
  std::string kept;
  char buf[512];
  ssize_t n;
  // The read comes before the size test, so a file of exactly the limit is recognised by its end.
  // With a limit of 4,096, eight full reads fill kept and the ninth returns 0; for 4,097 bytes the
  // ninth returns 1, the loop stops with n not 0 and nothing is returned.
  while ((n = ::read(in.get(), buf, sizeof buf)) > 0 && kept.size() < limit)
    kept.append(buf, static_cast<std::size_t>(n));
  if (n != 0) return std::nullopt;
  return kept;
}

std::error_code replace_small_file(const std::filesystem::path& file, std::string_view bytes) {
  // In the same folder, so the rename stays within one file system and replaces the old file in
  // one step.
  const std::filesystem::path next = std::filesystem::path(file.string() + ".new");
  ::unlink(next.c_str());
  Fd out(::open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  std::error_code code;
  if (!out.valid()) code = errno_code(errno);
  // Each step runs only while code is empty, so the first failure is the one returned and the old
  // file is untouched until the rename.
  if (!code) code = write_all(out, bytes);
  if (!code && out.close() != 0) code = errno_code(errno);
  if (!code && ::rename(next.c_str(), file.c_str()) != 0) code = errno_code(errno);
  if (code) ::unlink(next.c_str());
  return code;
}

}  // namespace sk::update::files
