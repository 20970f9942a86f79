#pragma once
// File routines shared by the settings, the identity key and the other stores
// that keep a file in the config or cache folder.

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/error.h"

namespace sk::fsutil {

using Path = std::filesystem::path;

#ifdef _WIN32
// An open file handle (a HANDLE), closed when the holder goes.
class Fd {
 public:
  using Native = void*;
  Fd() = default;
  explicit Fd(Native h) : h_(h) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : h_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Native get() const { return h_; }
  // Neither null nor INVALID_HANDLE_VALUE.
  bool valid() const { return h_ != nullptr && h_ != reinterpret_cast<Native>(-1); }
  Native release() {
    Native h = h_;
    h_ = nullptr;
    return h;
  }
  void reset();
  int close();

 private:
  Native h_ = nullptr;
};
#else
// An open file descriptor, closed when the holder goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  // Closes now and reports whether the close itself failed.
  int close();

 private:
  int fd_ = -1;
};
#endif

// The outcome of reading a whole file: its bytes, or the system's code.
struct ReadFile {
  std::string bytes;
  std::error_code code;

  bool ok() const { return !code; }
  // The file, or a folder on its path, does not exist.
  bool not_found() const;
  Error error() const;
};

// One attempt. Only a regular file is read: anything else is not_a_regular_file()
// (a folder is_a_directory), found without waiting on it.
ReadFile read_file(const Path& path);

// "not a regular file": a FIFO, a device or a socket where a file was wanted.
std::error_code not_a_regular_file();

// Up to 5 attempts, 150 ms apart; a missing file is reported at once.
ReadFile read_file_with_retry(const Path& path);

// The pause between attempts; tests replace it so that they never sleep.
using PauseFn = void (*)(int milliseconds);
void set_retry_pause(PauseFn pause);  // null restores the real pause

// Creates or truncates the file, writes every byte, flushes it to the disk and
// closes it. With owner_only the file is created with access for its owner
// alone, and an existing file is narrowed to that before anything is written.
Status write_file_flushed(const Path& path, std::string_view bytes, bool owner_only = false);

// Writes the bytes, flushed, to a new file in `dir` named "<name>.XXXXXX.tmp" with
// six characters of its own, created exclusively with access for its owner alone,
// and returns its path. On failure no file is left behind.
Result<Path> write_new_temp_flushed(const Path& dir, std::string_view name, std::string_view bytes);

// Flushes a folder's entries (a rename in it) to the disk.
Status sync_dir(const Path& dir);

// Puts the bytes in place of dir/name in one step: a temporary of this write's
// own (write_new_temp_flushed), renamed over the file, then the folder synced.
// Savers at once never tear the file or take each other's temporary.
Status replace_file_flushed(const Path& dir, std::string_view name, std::string_view bytes);

// "permission denied" and the like: the system's text in lower case.
Error system_error(std::error_code code);
// The calling thread's last system error (errno; on Windows GetLastError, with
// the common codes given as their portable conditions).
std::error_code last_errno();

// Path text as UTF-8 and back, whatever the system's narrow code page.
std::string path_text(const Path& path);
Path path_from_utf8(std::string_view utf8);

// Removes a file; a file that is not there is success.
Status remove_file(const Path& path);

// Puts a finished temporary file under `target` only when no name stands
// there; the temporary file's own name may be left for the caller to remove.
// file_exists when the name is taken.
std::error_code place_exclusively(const Path& tmp, const Path& target);

// What tells one version of a file from another: its last-write time at full
// resolution, the file's identity on its volume, and its size.
struct FileStamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
std::optional<FileStamp> file_stamp(const Path& path);

// This process's id, for names of temporary files.
unsigned long process_id();

#ifdef _WIN32
// UTF-16 from Windows as UTF-8; an unpaired surrogate is none, or U+FFFD when lossy.
std::optional<std::string> utf8_of_wide(std::wstring_view units, bool lossy);

// Creates a new, empty file that no name stood for before (CREATE_NEW),
// never through a link; with owner_only its access is for its owner alone. The
// file is left open for writing, shared for reading, writing and deleting.
// An invalid holder on failure, with the system's code.
Fd create_new(const Path& path, bool owner_only, std::error_code& code);
#endif

}  // namespace sk::fsutil

namespace sk::files {

// Moves a file to the first free name of `first_target`, then the same name
// followed by ".2" ... ".10", all in the same folder; returns the path it now
// has. A name counts as taken when anything stands under it.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file,
                                         const std::filesystem::path& first_target);

inline constexpr int kMoveAsideNames = 10;

}  // namespace sk::files
