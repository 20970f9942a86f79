/*
 * Keeps the log current while the program runs. start_run closes what an earlier run left open and
 * adds a new one; open_session adds or refreshes a computer's session; path reports, uses and
 * streams update it until end_session or end_all_sessions closes it. Running times and frame
 * counters stay in the session's live part until they are moved into the written members. Sessions
 * and runs are stored oldest first, and prune_history depends on that order. Nothing here takes a
 * lock, so callers must keep two threads from changing one log at once.
 */
#include "core/history/sessions.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

namespace sk::history {

std::string_view os_text(Os os) {
  switch (os) {
    case Os::MacOs: return "macOS";
    case Os::Windows: return "Windows";
    case Os::Linux: return "Linux";
    case Os::Unknown: break;
  }
  return "Unknown";
}

namespace {

// ended is not asked: a crashed session has an ending but no end time, and counts as closed.
bool is_open(const Session& s) { return !s.ended_as.has_value(); }

Route route_of(bool direct) { return direct ? Route::direct : Route::relay; }

// The path's facts that a report leaves known; an unknown one keeps what is stored.
void keep_details(PathRecord& p, Route r, const PathSeen& seen) {
  // lan comes only from a direct route and relay only from a relayed one. Both outlive a change of
  // route, so a text can still describe the earlier one.
  if (r == Route::direct && seen.lan) p.lan = seen.lan;
  if (r == Route::relay && seen.relay) p.relay = seen.relay;
}

void apply_path(Session& s, std::optional<std::uint32_t> rtt, const PathSeen& seen) {
  if (seen.direct) {
    const Route r = route_of(*seen.direct);
    // The first route is not a change: direct, relay, relay, direct counts 2.
    if (!s.path.first) s.path.first = r;
    else if (s.path.last != r) ++s.path.changes;
    s.path.last = r;
    keep_details(s.path, r, seen);
  }
  push_bounded_sample(s, rtt);
}

// Stops at 0, so a clock set back does not wrap round to a huge time.
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

bool is_timed(UseKind kind) {
  return kind != UseKind::clipboard && kind != UseKind::files && kind != UseKind::forward;
}

// The pointer leads into log.sessions and must not be used once a session is added or pruned. It
// is null when the computer has no open session.
Session* open_session_of(Log& log, std::string_view peer) {
  for (auto it = log.sessions.rbegin(); it != log.sessions.rend(); ++it)
    if (is_open(*it) && it->peer == peer) return &*it;
  return nullptr;
}

Unclosed start_run(Log& log, std::uint64_t now, std::string_view app) {
  Unclosed out;
  // A last run without how did not get as far as end_all_sessions. Its end time is unknown and
  // stays empty. The result carries this run's start, or else that of the first open session.
  if (!log.runs.empty() && !log.runs.back().how) {
    log.runs.back().how = RunEnd::crashed;
    out = {true, log.runs.back().started};
  }
  for (auto& s : log.sessions) {
    if (!is_open(s)) continue;
    s.ended_as = EndReason::Crashed;
    s.live = {};
    if (!out.unclosed) out = {true, s.started};
  }
  log.runs.push_back(Run{now, std::string(app), std::nullopt, std::nullopt});
  prune_history(log, now);
  return out;
}

void open_session(Log& log, std::uint64_t now, const DeviceInfo& device, std::optional<std::uint32_t> rtt,
                  const PathSeen& path) {
  // Opening again for the same computer continues its session: started, uses and samples stay,
  // while name, system and version are brought up to date.
  if (Session* s = open_session_of(log, device.id)) {
    s->name = device.name;
    s->os = os_text(device.os);
    s->app = device.app_version;
    apply_path(*s, rtt, path);
    return;
  }
  Session s;
  s.peer = device.id;
  s.name = device.name;
  s.os = os_text(device.os);
  s.app = device.app_version;
  s.started = now;
  if (path.direct) {
    const Route r = route_of(*path.direct);
    s.path.first = s.path.last = r;
    keep_details(s.path, r, path);
  }
  push_bounded_sample(s, rtt);
  log.sessions.push_back(std::move(s));
  prune_history(log, now);
}

void note_session_path(Log& log, std::string_view peer, std::optional<std::uint32_t> rtt, const PathSeen& path) {
  if (Session* s = open_session_of(log, peer)) apply_path(*s, rtt, path);
}

// The median covers the recent samples, the lowest the whole session: samples 9, 4, 6, 8 with a
// stored lowest of 3 sort to 4, 6, 8, 9 and give the pair 3, 8. Sorting uses a copy, because
// samples must stay in order of arrival for the oldest to be dropped.
void push_bounded_sample(Session& s, std::optional<std::uint32_t> rtt) {
  if (!rtt) return;
  auto& samples = s.live.samples;
  if (samples.size() >= kMaxSamples) samples.erase(samples.begin());
  samples.push_back(*rtt);
  auto sorted = samples;
  std::sort(sorted.begin(), sorted.end());
  std::uint32_t lowest = sorted.front();
  if (s.path.rtt_ms) lowest = std::min(lowest, s.path.rtt_ms->first);
  s.path.rtt_ms = U32Pair{lowest, sorted[sorted.size() / 2]};
}

// Keeps used sorted by kind with one entry each. Adding an entry may move the others, so a
// reference from an earlier call must not be used afterwards.
Use& use_entry(Session& s, UseKind kind) {
  auto it = std::lower_bound(s.used.begin(), s.used.end(), kind,
                             [](const Use& u, UseKind k) { return u.kind < k; });
  if (it != s.used.end() && it->kind == kind) return *it;
  it = s.used.insert(it, Use{kind});
  if (it == s.used.end() || it->kind != kind) throw std::logic_error("just added");
  return *it;
}

// Moves whole seconds into secs and leaves the rest for the next call: from 1000 to 5700 it adds 4
// and sets start to 5000. If now is before start, nothing is added and start moves back to now.
void account_use_time(Session& s, std::uint64_t now) {
  for (auto& [kind, start] : s.live.active) {
    const std::uint64_t whole = sub0(now, start) / 1000;
    use_entry(s, kind).secs += whole;
    start = std::min(now, start) + whole * 1000;
  }
}

bool record_uses(Log& log, std::uint64_t now, const UseSet& in_use) {
  bool changed = false;
  for (auto& s : log.sessions) {
    if (!is_open(s)) continue;
    std::set<UseKind> wanted;
    // in_use is ordered by computer, then kind, and UseKind{} is the lowest kind, so this walks
    // one computer's entries and stops at the next.
    for (auto it = in_use.lower_bound({s.peer, UseKind{}}); it != in_use.end() && it->first == s.peer; ++it)
      if (is_timed(it->second)) wanted.insert(it->second);
    std::set<UseKind> current;
    for (const auto& [kind, start] : s.live.active) current.insert(kind);
    if (wanted == current) continue;
    changed = true;
    account_use_time(s, now);
    for (auto it = s.live.active.begin(); it != s.live.active.end();) {
      if (wanted.count(it->first)) {
        ++it;
        continue;
      }
      // After the accounting less than a second is left. At 5700 with start 5000 this keeps 700,
      // and a restart at 9000 then counts from 8300, so fractions are not lost between stretches.
      s.live.paused[it->first] = sub0(now, it->second);
      it = s.live.active.erase(it);
    }
    for (UseKind k : wanted) {
      if (current.count(k)) continue;
      std::uint64_t start = now;
      if (auto p = s.live.paused.find(k); p != s.live.paused.end()) {
        start = sub0(now, p->second);
        s.live.paused.erase(p);
      }
      s.live.active[k] = start;
      // Adds the entry at once, so a use of less than a second is listed too.
      use_entry(s, k);
    }
  }
  return changed;
}

namespace {

// The highest frame count of the session's streams, into their uses.
void take_stream_counts(Session& s) {
  for (const auto& [kind, frames] : s.live.streams) {
    Use& u = use_entry(s, kind);
    // A new stream's counter begins at 0, so the larger value is kept: 500 stored and 120 on the
    // counter leave 500.
    u.out = std::max(u.out, frames->load());
  }
}

}  // namespace

std::shared_ptr<std::atomic<std::uint64_t>> note_stream_use(Log& log, std::string_view peer, UseKind kind) {
  // Made before the lookup, so the caller gets a counter even when there is no open session to
  // read it.
  auto frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  Session* s = open_session_of(log, peer);
  if (!s) return frames;
  // What the stream before it sent stays counted.
  take_stream_counts(*s);
  s->live.streams[kind] = frames;
  return frames;
}

void touch_session(Log& log, std::string_view peer, UseKind kind, std::optional<std::string> codec,
                   std::uint32_t width, std::uint32_t height) {
  Session* s = open_session_of(log, peer);
  if (!s) return;
  take_stream_counts(*s);
  // Fetched after take_stream_counts, which may add entries and so move this one.
  Use& u = use_entry(*s, kind);
  if (codec) u.codec = std::move(codec);
  u.size = U32Pair{width, height};
}

bool end_session(Log& log, std::uint64_t now, std::string_view peer, EndReason reason,
                 std::optional<std::string> text) {
  Session* s = open_session_of(log, peer);
  if (!s) return false;
  // Times and frames go into the uses before live is cleared, or the last stretch would be lost.
  account_use_time(*s, now);
  take_stream_counts(*s);
  s->live.streams.clear();
  s->live.active.clear();
  s->live.samples.clear();
  s->ended = now;
  s->ended_as = reason;
  s->reason = std::move(text);
  return true;
}

bool record_failed_attempt(Log& log, std::uint64_t now, const std::string& peer, const std::string& name,
                           EndReason reason, std::optional<std::string> text) {
  auto newest = std::find_if(log.sessions.rbegin(), log.sessions.rend(),
                             [&](const Session& s) { return s.peer == peer; });
  // Never connected, still connected, or the same refusal again: nothing new to say.
  if (newest == log.sessions.rend() || is_open(*newest) || newest->ended_as == EndReason::Refused ||
      newest->ended_as == EndReason::Mismatch)
    return false;
  Session s;
  s.peer = peer;
  s.name = name;
  // Copied from the newest session, since a failed attempt brings neither. This must happen before
  // push_back, which may move that session.
  s.os = newest->os;
  s.app = newest->app;
  s.started = now;
  s.ended = now;
  s.ended_as = reason;
  s.reason = std::move(text);
  log.sessions.push_back(std::move(s));
  prune_history(log, now);
  return true;
}

void end_all_sessions(Log& log, std::uint64_t now, RunEnd how) {
  const EndReason reason = how == RunEnd::update ? EndReason::Update : EndReason::WeClosed;
  // Ids are collected first because end_session looks its session up by id. A computer with two
  // open sessions is listed twice, and both get closed.
  std::vector<std::string> ids;
  for (const auto& s : log.sessions)
    if (is_open(s)) ids.push_back(s.peer);
  for (const auto& id : ids) end_session(log, now, id, reason, std::nullopt);
  if (!log.runs.empty()) {
    log.runs.back().ended = now;
    log.runs.back().how = how;
  }
}

void prune_history(Log& log, std::uint64_t now) {
  const std::uint64_t cutoff = sub0(now, kKeepMs);
  std::erase_if(log.sessions, [&](const Session& s) { return !is_open(s) && s.started < cutoff; });
  std::unordered_map<std::string_view, std::size_t> per_peer;
  std::vector<bool> keep(log.sessions.size(), false);
  std::size_t kept = 0;
  // Goes from the newest back, so the limits drop the oldest. Open sessions stay even over a
  // limit, but they use up places. The views in per_peer point into the sessions, so the map must
  // not be read after the erase below moves them.
  for (std::size_t i = log.sessions.size(); i-- > 0;) {
    const Session& s = log.sessions[i];
    const std::size_t n = ++per_peer[s.peer];
    if (is_open(s) || (kept < kMaxSessions && n <= kMaxSessionsPerPeer)) {
      keep[i] = true;
      ++kept;
    }
  }
  std::size_t i = 0;
  std::erase_if(log.sessions, [&](const Session&) { return !keep[i++]; });
  if (log.runs.size() > kMaxRuns) log.runs.erase(log.runs.begin(), log.runs.end() - kMaxRuns);
}

// The copy shares the stream counters with the original, so both see the frames go up. Numbers
// start at 1 and rise across all logs in the process.
Log clone_history_state(const Log& log) {
  static std::atomic<std::uint64_t> counter{0};
  Log copy = log;
  copy.copy_number = counter.fetch_add(1) + 1;
  return copy;
}

std::string day_text(std::uint64_t when_ms, std::uint64_t now_ms) {
  const std::time_t when = static_cast<std::time_t>(when_ms / 1000);
  const std::time_t now = static_cast<std::time_t>(now_ms / 1000);
  std::tm w{}, n{};
  if (!localtime_r(&when, &w) || !localtime_r(&now, &n)) return {};
  // Whole calendar days between the two local dates, counted on noon UTC of each.
  auto day_number = [](const std::tm& t) {
    std::tm d{};
    d.tm_year = t.tm_year;
    d.tm_mon = t.tm_mon;
    d.tm_mday = t.tm_mday;
    // The calls below read these fields as UTC, where a day has 86,400 seconds, so a change to
    // summer time cannot shift the count. 23:59 and 00:01 the next day are one day apart.
    d.tm_hour = 12;
#ifdef _WIN32
    return static_cast<long long>(_mkgmtime(&d)) / 86400;
#else
    return static_cast<long long>(timegm(&d)) / 86400;
#endif
  };
  const long long d = day_number(n) - day_number(w);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string t = fmt::format("{:02}:{:02}", w.tm_hour, w.tm_min);
  if (d == 0) return "Today " + t;
  if (d == 1) return "Yesterday " + t;
  // At 7 days the weekday would be the same as today's, so the date takes over. A later day than
  // now makes d negative and gets a date too.
  if (d >= 2 && d <= 6) return fmt::format("{} {}", kDays[w.tm_wday], t);
  if (w.tm_year == n.tm_year) return fmt::format("{} {} {}", w.tm_mday, kMonths[w.tm_mon], t);
  return fmt::format("{} {} {} {}", w.tm_mday, kMonths[w.tm_mon], w.tm_year + 1900, t);
}

}  // namespace sk::history
