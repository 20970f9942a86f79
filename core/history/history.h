#pragma once
// The connection history: runs of the program and sessions with other computers.
// One form serves history.json and the status a window reads.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/json/record.h"

namespace sk::history {

enum class RunEnd : std::uint8_t { quit, update, crashed };
enum class Route : std::uint8_t { direct, relay };
enum class UseKind : std::uint8_t {
  pointer_out,
  pointer_in,
  watch_out,
  watch_in,
  extend_out,
  extend_in,
  clipboard,
  files,
  internet_out,
  internet_in,
  forward,
};
enum class EndReason : std::uint8_t {
  TheyClosed,
  WeClosed,
  Update,
  TimedOut,
  Lost,
  Forgotten,
  Protocol,
  Crashed,
  Refused,
  Mismatch,
};

using U32Pair = std::pair<std::uint32_t, std::uint32_t>;

struct Run {
  std::uint64_t started = 0;  // ms since 1970
  std::string app;
  std::optional<std::uint64_t> ended;
  std::optional<RunEnd> how;  // none: the run had not ended when written
  friend bool operator==(const Run&, const Run&) = default;
};

// How a session's computer was reached.
struct PathRecord {
  std::optional<Route> first;
  std::optional<Route> last;
  std::optional<bool> lan;
  std::optional<std::string> relay;
  std::uint32_t changes = 0;
  std::optional<U32Pair> rtt_ms;  // lowest, median of the recent samples
  friend bool operator==(const PathRecord&, const PathRecord&) = default;
};
using PathSummary = PathRecord;

struct Use {
  UseKind kind = UseKind::pointer_out;
  std::uint64_t secs = 0;
  std::optional<std::string> codec;
  std::optional<U32Pair> size;  // width, height
  std::uint64_t out = 0;
  std::uint64_t in = 0;
  std::uint64_t failed = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t bytes_in = 0;
  friend bool operator==(const Use&, const Use&) = default;
};

// What a session holds in memory only; a history read back has none of it.
struct SessionLive {
  std::vector<std::uint32_t> samples;          // round trips in ms, oldest first, at most 64
  std::map<UseKind, std::uint64_t> active;     // timed uses: from when their time still counts
  std::map<UseKind, std::uint64_t> paused;     // part-seconds run by a timed use before it stopped
  // The frame counter of the screen stream of each kind sent now, shared with its sender.
  std::map<UseKind, std::shared_ptr<const std::atomic<std::uint64_t>>> streams;
  // Not written, so not compared.
  friend bool operator==(const SessionLive&, const SessionLive&) { return true; }
};

struct Session {
  std::string peer;
  std::string name;
  std::string os;
  std::string app;
  std::uint64_t started = 0;
  std::optional<std::uint64_t> ended;
  PathRecord path;
  std::vector<Use> used;  // at most one per kind, in kind order
  std::optional<EndReason> ended_as;  // none while open
  std::optional<std::string> reason;
  SessionLive live;
  friend bool operator==(const Session&, const Session&) = default;
};

struct Log {
  std::uint32_t version = 1;
  std::vector<Run> runs;
  std::vector<Session> sessions;
  // Not written: 0 in a new or loaded log; each copy made for saving or showing takes a
  // new number, so a save of an older copy never replaces a newer one on disk.
  std::uint64_t copy_number = 0;

  // Equal in what is written.
  friend bool operator==(const Log& a, const Log& b) {
    return a.version == b.version && a.runs == b.runs && a.sessions == b.sessions;
  }
};

// The whole file: compact JSON, no line feed at the end.
std::string write_history(const Log& log);
void write_history(json::Writer& w, const Log& log);
// The whole bytes as one Log, or the reader's error with its position.
Result<Log> read_connection_log(std::string_view bytes);

const json::Record<Log>& json_record(const Log*);
const json::Record<Run>& json_record(const Run*);
const json::Record<Session>& json_record(const Session*);
const json::Record<PathRecord>& json_record(const PathRecord*);
const json::Record<Use>& json_record(const Use*);
const json::Enum<RunEnd>& json_enum(const RunEnd*);
const json::Enum<Route>& json_enum(const Route*);
const json::Enum<UseKind>& json_enum(const UseKind*);
const json::Enum<EndReason>& json_enum(const EndReason*);

}  // namespace sk::history
