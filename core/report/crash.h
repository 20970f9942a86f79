#pragma once
// Crash records a run left behind in the cache folder's "crashes" folder, read
// back so the next run can count, show and send them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// The records in cache/"crashes", in file-name order; a missing or unreadable
// folder gives none, and a file that does not read as a record is passed over.
std::vector<StoredCrash> read_crashes(const std::filesystem::path& cache);

}  // namespace sk::report
