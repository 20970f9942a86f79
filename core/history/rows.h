#pragma once
// The connection history as people read it: one row per connection, newest
// first, with runs of quick drops folded into one row.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/history/history.h"

namespace sk::history {

struct HistoryLine {
  std::string peer;
  std::string name;
  std::string when;
  std::string route;  // may be empty
  std::string uses;
  std::string ending;
  std::uint64_t count = 1;  // connections the row stands for
  bool trouble = false;  // an ending worth looking into
};

std::vector<HistoryLine> session_end_texts(const Log& log, const std::optional<std::string>& only, std::uint64_t now_ms);

// "Skerrivale 0.1.12, Yesterday 23:10, 2 h: quit"; without the length while it has not ended.
std::string run_text(const Run& run, std::uint64_t now_ms);

// "under a minute", "12 min", "2 h 5 min", "3 h", "a day", "4 days".
std::string duration_text(std::uint64_t ms);
std::string route_text(const PathRecord& path);
std::string uses_text(const std::vector<Use>& uses);
std::vector<std::string> use_texts(const std::vector<Use>& uses);
// "Clipboard: 3 sent, 1 came".
std::string counts_text(const char* label, const Use& use);

}  // namespace sk::history
