#pragma once
// File routines shared by the settings, the identity key and the other stores
// that keep a file in the config or cache folder.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/error.h"

namespace sk::fsutil {

using Path = std::filesystem::path;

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

// The outcome of reading a whole file: its bytes, or the system's code.
struct ReadFile {
  std::string bytes;
  std::error_code code;

  bool ok() const { return !code; }
  // The file, or a folder on its path, does not exist.
  bool not_found() const;
  Error error() const;
};

// One attempt.
ReadFile read_file(const Path& path);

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
std::error_code last_errno();

}  // namespace sk::fsutil

namespace sk::files {

// Moves a file to the first free name of `first_target`, then the same name
// followed by ".2" ... ".10", all in the same folder; returns the path it now
// has. A name counts as taken when anything stands under it.
Result<std::filesystem::path> move_aside(const std::filesystem::path& file,
                                         const std::filesystem::path& first_target);

inline constexpr int kMoveAsideNames = 10;

}  // namespace sk::files
