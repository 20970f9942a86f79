#pragma once
// The writing of one crash file, kept to calls that are safe in a fault handler
// so the fault handler and the ordinary hook share it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace sk::report::detail {

// The crash folder as the writer takes it, made ready before any fault can come:
// an open descriptor on POSIX; on Windows the folder's full path, as files there
// are not opened relative to a folder handle.
class CrashDir {
 public:
  CrashDir() = default;
  ~CrashDir();
  CrashDir(CrashDir&& o) noexcept;
  CrashDir& operator=(CrashDir&&) = delete;
  CrashDir(const CrashDir&) = delete;
  CrashDir& operator=(const CrashDir&) = delete;

  // The folder must exist; the system's code when it cannot be used.
  std::error_code open(const std::filesystem::path& folder);
  bool is_open() const;

#ifdef _WIN32
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
#else
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
#endif
};

// Appends `v` in decimal at p (at most 20 bytes); gives the end.
char* put_decimal(char* p, std::uint64_t v);

// Writes data as "{at_ms}-{pid}.json" in the folder, through "<name>.part"; a name
// already taken is never replaced: "-2", "-3" ... follow. The name used goes into
// name (room for 64 bytes). False when nothing was kept, with the system's code
// in *error.
bool write_crash_file(const CrashDir& dir, std::uint64_t at_ms, std::uint64_t pid, const char* data,
                      std::size_t size, char* name, std::error_code* error = nullptr);

// The system's steps of write_crash_file, on names in the folder.
enum class Made { done, taken, failed };
// Creates the file where no name stands, writes every byte and closes it; a file
// that could not be written whole is removed again.
Made write_new(const CrashDir& dir, const char* name, const char* data, std::size_t size, std::error_code& error);
// Gives the file `from` the name `to` when no file has that name; either way the
// name `from` is gone afterwards.
Made place_new(const CrashDir& dir, const char* from, const char* to, std::error_code& error);

}  // namespace sk::report::detail
