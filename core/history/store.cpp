// history.json in the cache folder: read once at start, written whole from copies.

#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/history/sessions.h"

namespace sk::history {

namespace {

constexpr const char* kTarget = "skerrivale_core::history";
namespace fs = std::filesystem;

// Files that could not be read at start are never written over in this run.
std::mutex unreadable_mu;
Kept<std::set<fs::path>> unreadable_at_start;

// The copy number of the newest log written to each file; also keeps writes apart.
std::mutex newest_mu;
Kept<std::map<fs::path, std::uint64_t>> newest_written;

void mark_unreadable(const fs::path& p) {
  std::lock_guard lock(unreadable_mu);
  unreadable_at_start->insert(p);
}

bool is_unreadable(const fs::path& p) {
  std::lock_guard lock(unreadable_mu);
  return unreadable_at_start->count(p) > 0;
}

Log empty_log() { return Log{}; }

}  // namespace

Log load_history(const fs::path& cache_dir) {
  const fs::path path = cache_dir / kFileName;
  auto read = fsutil::read_file_with_retry(path);
  if (read.not_found()) return empty_log();
  if (!read.ok()) {
    log::error(kTarget, "the connection history could not be read ({}); leaving it untouched for this run",
               read.error());
    mark_unreadable(path);
    return empty_log();
  }
  auto parsed = read_connection_log(read.bytes);
  if (parsed.ok()) {
    Log out = std::move(*parsed);
    out.copy_number = 0;
    return out;
  }
  auto moved = files::move_aside(path, cache_dir / "history.broken.json");
  if (moved.ok()) {
    log::warn(kTarget, "the connection history would not read ({}); starting it again", parsed.error());
  } else {
    log::error(kTarget,
               "the connection history would not read ({}) and could not be moved aside ({}); leaving it "
               "untouched for this run",
               parsed.error(), moved.error());
    mark_unreadable(path);
  }
  return empty_log();
}

Result<fs::path> save_history(const Log& log, const fs::path& cache_dir) {
  const fs::path path = cache_dir / kFileName;
  std::lock_guard lock(newest_mu);
  if (is_unreadable(path)) return Error::format("{} could not be read at start, and is not written over",
                                         fsutil::path_text(path));
  if (log.copy_number != 0) {
    auto it = newest_written->find(path);
    if (it != newest_written->end() && it->second > log.copy_number) return path;
  }
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return fsutil::system_error(ec);
  // The lock above keeps this process's saves apart; a temporary of each save's
  // own keeps them apart from another program's.
  if (Status w = fsutil::replace_file_flushed(cache_dir, kFileName, write_history(log)); !w)
    return std::move(w).error();
  if (log.copy_number != 0) (*newest_written)[path] = log.copy_number;
  return path;
}

Log read_history_for_report(const fs::path& cache_dir) {
  // A history this large is not ours; reading it would only cost the report its memory.
  constexpr std::uintmax_t kMaxBytes = 4 * 1024 * 1024;
  std::error_code ec;
  const auto size = fs::file_size(cache_dir / kFileName, ec);
  if (ec || size > kMaxBytes) return empty_log();
  auto read = fsutil::read_file(cache_dir / kFileName);
  if (!read.ok() || read.bytes.size() > kMaxBytes) return empty_log();
  if (!read.ok()) return empty_log();
  auto parsed = read_connection_log(read.bytes);
  return parsed.ok() ? std::move(*parsed) : empty_log();
}

}  // namespace sk::history
