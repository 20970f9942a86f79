#pragma once
// Crash records a run left behind in the cache folder's "crashes" folder, read
// back so the next run can count, show and send them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/json/record.h"

namespace sk::report {

struct Crash {
  std::uint64_t at_ms = 0;
  std::string version, os, thread;
  std::optional<std::string> location;
  std::string message, backtrace;
  bool operator==(const Crash&) const = default;
};
const json::Record<Crash>& json_record(const Crash*);

// A record read back, with the file it came from, so a sender removes exactly what it sent.
struct StoredCrash {
  Crash crash;
  std::filesystem::path file;
};

// At most this many readable records wait; a crash beyond them is not kept.
inline constexpr std::size_t kMaxWaitingCrashes = 5;
// A file larger than this is no record.
inline constexpr std::uintmax_t kMaxCrashFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxBacktraceBytes = 16384;

// The records in cache/"crashes", oldest first (equal times in file-name order);
// a missing or unreadable folder gives none, and a file that does not read as a
// record is passed over.
std::vector<StoredCrash> read_crashes(const std::filesystem::path& cache);

// The text line by line ("\r\n" ends a line too), joined with "\n" and cut to
// at most `limit` characters when one is given.
std::string clean_crash_text(std::string_view text, std::optional<std::size_t> limit);

// A record with every field cut and cleaned to its limits.
Crash crash_from_parts(std::uint64_t at_ms, std::string_view version, std::string_view os, std::string_view thread,
                       std::optional<std::string_view> location, std::string_view message,
                       std::string_view backtrace);

// "thread '{}' panicked at {}: {}", or without " at {}" when there is no location,
// with the first line of the message.
std::string crash_summary(const Crash& crash);

// "[crash]", then the oldest record's summary and " (and {} more)" for the rest.
std::string crash_report_words(const std::vector<Crash>& oldest_first);

// The record's file form, pretty JSON.
std::string write_crash_record(const Crash& crash);

// The archive an automatic crash report sends: report.txt (one line per record,
// in the order given), then each record as crashes/{n}.json.
Result<std::string> crash_report_zip(const std::vector<Crash>& crashes, std::uint64_t now_ms);

// Writes the record as "{at_ms}-{pid}.json" ("-2", "-3" ... when that name is
// taken) in cache/"crashes"; refuses when enough records already wait.
Result<std::filesystem::path> store_crash(const std::filesystem::path& cache, const Crash& crash);

// The whole file when it holds at most `limit` bytes (at most limit + 1 are read).
std::optional<std::string> read_file_at_most(const std::filesystem::path& file, std::uintmax_t limit);

// Removes every file in cache/"crashes"; errors are passed over.
void delete_crashes(const std::filesystem::path& cache);

}  // namespace sk::report
