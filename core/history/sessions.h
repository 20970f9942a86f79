#pragma once
// Operations on the live connection history. None reads the clock: `now` is whole
// milliseconds since 1970 from the caller, who also holds the history's lock.

#include <cstdint>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/base/error.h"
#include "core/device/device_info.h"
#include "core/history/history.h"

namespace sk::history {

// What the connection state says of a connection's path at one moment.
struct PathSeen {
  std::optional<std::string> relay;  // the relay server's address
  std::optional<bool> direct;        // true direct, false through a relay
  std::optional<bool> lan;           // a direct path inside the local network
};

inline constexpr std::size_t kMaxSamples = 64;
inline constexpr std::size_t kMaxSessions = 200;
inline constexpr std::size_t kMaxSessionsPerPeer = 50;
inline constexpr std::size_t kMaxRuns = 20;
inline constexpr std::uint64_t kKeepMs = 30ULL * 24 * 3600 * 1000;

bool is_timed(UseKind kind);
// "macOS", "Windows", "Linux" or "Unknown".
std::string_view os_text(Os os);

// The newest open session of the computer, or null.
Session* open_session_of(Log& log, std::string_view peer);

struct Unclosed {
  bool unclosed = false;
  std::uint64_t when = 0;  // the start time to name in the log line
};
Unclosed start_run(Log& log, std::uint64_t now, std::string_view app);

void open_session(Log& log, std::uint64_t now, const DeviceInfo& device, std::optional<std::uint32_t> rtt,
                  const PathSeen& path);
void note_session_path(Log& log, std::string_view peer, std::optional<std::uint32_t> rtt, const PathSeen& path);

using UseSet = std::set<std::pair<std::string, UseKind>>;
bool record_uses(Log& log, std::uint64_t now, const UseSet& in_use);
void touch_session(Log& log, std::string_view peer, UseKind kind, std::optional<std::string> codec,
                   std::uint32_t width, std::uint32_t height);

// A screen stream sent from here to the computer: its frame counter, from 0, which the sender
// raises with every frame sent. The session's use of that kind keeps, in `out`, the highest
// count of its streams, taken in whenever the session is touched or ends. Without an open
// session the counter counts for nobody.
std::shared_ptr<std::atomic<std::uint64_t>> note_stream_use(Log& log, std::string_view peer, UseKind kind);

// The session's use of the kind, added in kind order when missing.
Use& use_entry(Session& s, UseKind kind);
void account_use_time(Session& s, std::uint64_t now);
void push_bounded_sample(Session& s, std::optional<std::uint32_t> rtt);

bool end_session(Log& log, std::uint64_t now, std::string_view peer, EndReason reason,
                 std::optional<std::string> text);
bool record_failed_attempt(Log& log, std::uint64_t now, const std::string& peer, const std::string& name,
                           EndReason reason, std::optional<std::string> text);
void end_all_sessions(Log& log, std::uint64_t now, RunEnd how);
void prune_history(Log& log, std::uint64_t now);

// A full copy with a fresh copy number.
Log clone_history_state(const Log& log);

// ---- the file (store.cpp)
inline constexpr const char* kFileName = "history.json";

Log load_history(const std::filesystem::path& cache_dir);
Result<std::filesystem::path> save_history(const Log& log, const std::filesystem::path& cache_dir);
Log read_history_for_report(const std::filesystem::path& cache_dir);

// ---- texts
// "Today 09:05", "Yesterday 23:10", "Mon 12:00", "3 Mar 08:00", "3 Mar 2024 08:00"; local time.
std::string day_text(std::uint64_t when_ms, std::uint64_t now_ms);

}  // namespace sk::history
