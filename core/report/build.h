#pragma once
// The diagnostics report: a summary, the facts the caller gives, the settings
// summary, the history, the log tails and the waiting crash records, all scrubbed,
// in one zip archive made in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/history/history.h"
#include "core/json/value.h"

namespace sk::report {

struct ReportInput {
  std::string what_went_wrong;
  std::vector<std::string> about;
  std::vector<std::string> wrong_now;
  std::vector<std::string> recent;  // oldest first
  std::vector<std::pair<std::string, std::string>> extra_files;
  std::optional<std::string> computer;
  std::optional<std::string> reply_to;
  json::Value environment;
  json::Value link_tests;
  json::Value clipboard;
  bool detailed_log = false;
  // Secrets this computer holds (its key's seed, the account's tokens), cut from
  // every entry before scrubbing, which would keep part of them.
  std::vector<std::string> secrets;
};

// Each log gives at most its last 4 MiB; larger settings and history are not read.
inline constexpr std::uint64_t kMaxLogTail = 4 * 1024 * 1024;
inline constexpr std::uintmax_t kMaxSettingsBytes = 4 * 1024 * 1024;

// The archive's bytes; a missing or unreadable file only leaves its entry out.
Result<std::string> build_report_zip(const ReportInput& input, const std::optional<std::filesystem::path>& config_dir,
                                     const std::optional<std::filesystem::path>& cache_dir, std::uint64_t now_ms);

// The summary, "report.txt", scrubbed, over the history read from the cache folder.
std::string report_text(const ReportInput& input, const history::Log& log, std::uint64_t now_ms);

// The secrets kept in the config folder: the key's seed in the forms it is
// written in. None when there is no key file.
std::vector<std::string> secrets_in_config(const std::filesystem::path& config_dir);

}  // namespace sk::report
