#pragma once
// The program's logging set-up: the built-in filter, every line to standard
// error and to the run's log file in the cache folder (up to 20 MiB a run),
// the hand-over of the previous run's log, and the panic line.
//
// SKERRIVALE_LOG, when set, is the whole filter; SKERRIVALE_LOG_STYLE=always
// colours standard error, auto colours it when it is a terminal, and never (or
// no style at all) leaves it plain.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/log_file.h"
#include "core/config/files/files.h"

namespace sk::logging {

inline constexpr const char* kLogName = "skerrivale.log";
inline constexpr const char* kPreviousLogName = "skerrivale.previous.log";

// "info" and the nine package targets at warn.
std::string builtin_filter();
// The built-in filter with the program's own modules at debug.
std::string detailed_filter();

// Whether standard error gets colour codes, given SKERRIVALE_LOG_STYLE (null
// when unset) and whether standard error shows them.
bool colour_wanted(const char* style, bool terminal);

// Set once at start when this run logs in detail.
extern std::atomic<bool> detailed_log_this_run;

struct LogFile {
  std::mutex mu;
  std::filesystem::path path;  // guarded by mu
  fsutil::Fd fd;               // guarded by mu
  std::uint64_t written = 0;   // guarded by mu: bytes this run since opened or rotated
};

// Creates the folder, then opens skerrivale.log in it for appending.
Result<std::pair<std::filesystem::path, fsutil::Fd>> open_log_file(const std::filesystem::path& folder);

// Writes one finished line to standard error, then to the file while under the limit.
void log_file_write(LogFile* file, std::string_view line);

// The process's logger: the filter (SKERRIVALE_LOG wins), the style, and the
// writer over the file when there is one; then the panic line in front of the
// panic chain. A second call is a fault.
void init_logger(std::string_view default_filter, std::shared_ptr<LogFile> file);

// The run's file, once init_logger has been given one.
std::shared_ptr<LogFile> current_log_file();

// Moves skerrivale.log to skerrivale.previous.log and starts a fresh one.
void rotate_log();

// For tests: lets init_logger run again and forgets the file.
void reset_for_tests();

}  // namespace sk::logging
