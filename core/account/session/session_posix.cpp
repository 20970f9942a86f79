/*
 * Carries out the key file's steps with POSIX calls, reporting failures of placing, renaming and
 * removing as error codes. Reading opens the file once and checks the open descriptor, so the file
 * checked is the file read.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/account/session/session_files.h"
#include "core/config/files/files.h"

namespace sk::account::detail {

namespace {

std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

}  // namespace

std::string user_binding() { return std::to_string(::getuid()); }

std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t size) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a FIFO there from
  // holding up the open.
  fsutil::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  // The mask covers group and others: 0640 leaves 040 and is refused, 0600 leaves 0.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0 || static_cast<std::size_t>(st.st_size) != size) {
    return std::nullopt;
  }
  // The spare byte shows a file that grew after fstat, as the read then returns size + 1.
  std::string buf(size + 1, '\0');
  ssize_t n = ::read(fd.get(), buf.data(), buf.size());
  if (n != static_cast<ssize_t>(size)) {
    sodium_memzero(buf.data(), buf.size());
    return std::nullopt;
  }
  buf.resize(size);
  return buf;
}

bool name_present(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::error_code put_in_place(const std::filesystem::path& tmp, const std::filesystem::path& target, bool replace) {
  // link fails with EEXIST on a taken name, where rename would replace it.
  const int placed = replace ? ::rename(tmp.c_str(), target.c_str()) : ::link(tmp.c_str(), target.c_str());
  // Saved first, as the unlink below may change errno.
  const int err = placed == 0 ? 0 : errno;
  ::unlink(tmp.c_str());
  return placed == 0 ? std::error_code() : errno_code(err);
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fsutil::last_errno();
  return {};
}

std::error_code remove_name(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  return fsutil::last_errno();
}

}  // namespace sk::account::detail
