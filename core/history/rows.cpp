/*
 * Turns a log into lines of text for people. Small functions give the text for a session's route,
 * uses, length and ending, and session_end_texts joins them into rows, newest first. Before that
 * it goes through each computer's sessions separately and folds three or more quick drops close to
 * each other into one row. Nothing here changes the log or keeps state between calls, and the
 * current time comes from the caller.
 */
#include "core/history/rows.h"

#include "core/history/sessions.h"

#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/format.h>

namespace sk::history {

namespace {

// Compared with <=, so a drop lasts less than five minutes. kDropGap is compared with <, so the
// next connection must start less than five minutes after the last one ended.
constexpr std::uint64_t kDropLength = 299'999;
constexpr std::uint64_t kDropGap = 300'000;

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

// A missing end, or one before the start, gives 0 instead of a huge unsigned difference.
std::uint64_t length_of(const Session& s) {
  if (!s.ended || *s.ended < s.started) return 0;
  return *s.ended - s.started;
}

bool is_drop(const Session& s) {
  return s.ended && s.ended_as && (*s.ended_as == EndReason::TimedOut || *s.ended_as == EndReason::Lost) &&
         length_of(s) <= kDropLength;
}




// trouble is an output: cleared first, then set for the endings that the row should flag.
std::string end_of(const Session& s, bool& trouble) {
  trouble = false;
  if (!s.ended_as) return "Connected";
  switch (*s.ended_as) {
    case EndReason::TheyClosed: return "It closed Skerrivale, or restarted";
    case EndReason::WeClosed: return "Closed here";
    case EndReason::Update: return "Closed here for an update";
    case EndReason::TimedOut: trouble = true; return "Stopped answering: asleep, switched off, or off the network";
    case EndReason::Lost: trouble = true; return "The connection broke";
    case EndReason::Forgotten: return "Forgotten";
    case EndReason::Protocol: trouble = true; return "The two ends disagreed -- worth a report";
    case EndReason::Crashed: trouble = true; return "Skerrivale stopped here without closing";
    case EndReason::Refused: trouble = true; return "Turned away: the two do not trust each other";
    case EndReason::Mismatch: trouble = true; return "It runs a Skerrivale this one cannot talk to";
  }
  return {};
}

std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

// Units are rounded down: 7,500,000 ms is 2 whole hours with 300,000 ms over, so "2 h 5 min". From
// one day on the hours are dropped.
std::string duration_text(std::uint64_t ms) {
  if (ms < 60'000) return "under a minute";
  if (ms < 3'600'000) return fmt::format("{} min", ms / 60'000);
  if (ms < 86'400'000) {
    std::uint64_t h = ms / 3'600'000, m = ms % 3'600'000 / 60'000;
    return m == 0 ? fmt::format("{} h", h) : fmt::format("{} h {} min", h, m);
  }
  if (ms < 172'800'000) return "a day";
  return fmt::format("{} days", ms / 86'400'000);
}

std::string route_text(const PathRecord& p) {
  // Built before the branches because a session that began direct and ended on a relay needs it
  // too. An unknown lan gives the bare word.
  std::string direct = !p.lan ? "Direct" : *p.lan ? "Direct, same network" : "Direct, over the internet";
  using R = Route;
  // Only the first and last routes matter: direct, relay, direct reads as plain direct. An empty
  // last matches neither branch and gives an empty text.
  if (p.last == R::direct) {
    if (p.first == R::relay) return "Through a relay, then direct";
    return direct;
  }
  if (p.last == R::relay) {
    if (p.first == R::direct) return direct + ", then through a relay";
    return p.relay ? fmt::format("Through a relay ({})", *p.relay) : "Through a relay";
  }
  return {};
}

std::string counts_text(const char* label, const Use& u) {
  std::string out = std::string(label) + ": ";
  bool first = true;
  // Zero counts are skipped, and first decides on the comma: out 3 and failed 1 give "3 sent, 1
  // did not arrive".
  auto part = [&](std::uint64_t n, const char* what) {
    if (n == 0) return;
    out += fmt::format("{}{} {}", first ? "" : ", ", n, what);
    first = false;
  };
  part(u.out, "sent");
  part(u.in, "came");
  part(u.failed, "did not arrive");
  return out;
}

std::vector<std::string> use_texts(const std::vector<Use>& uses) {
  std::vector<std::string> out;
  for (const Use& u : uses) {
    // Clipboard, files and forwards show only if something was counted. The other kinds give their
    // text just by being in the list.
    bool counted = u.secs || u.out || u.in || u.failed;
    switch (u.kind) {
      case UseKind::pointer_out: out.push_back("Your pointer on it"); break;
      case UseKind::pointer_in: out.push_back("Its pointer here"); break;
      case UseKind::watch_out: out.push_back("Watched its screen"); break;
      case UseKind::watch_in: out.push_back("It watched this screen"); break;
      case UseKind::extend_out: out.push_back("It was a screen for this one"); break;
      case UseKind::extend_in: out.push_back("Was a screen for it"); break;
      case UseKind::clipboard:
        if (counted) out.push_back(counts_text("Clipboard", u));
        break;
      case UseKind::files:
        if (counted) out.push_back(counts_text("Files", u));
        break;
      case UseKind::internet_out: out.push_back("Internet through it"); break;
      case UseKind::internet_in: out.push_back("Its internet through this one"); break;
      case UseKind::forward:
        // `out` counts the connections made through the forward.
        if (!counted) break;
        out.push_back(u.out == 1 ? "A connection to a port here" : fmt::format("{} connections to ports here", u.out));
        break;
    }
  }
  return out;
}

std::string uses_text(const std::vector<Use>& uses) {
  std::vector<std::string> texts = use_texts(uses);
  if (texts.empty()) return "Nothing but the connection";
  std::string out = texts[0];
  for (std::size_t i = 1; i < texts.size(); ++i) out += ", " + lower_first(texts[i]);
  return out;
}

std::vector<HistoryLine> session_end_texts(const Log& log, const std::optional<std::string>& only, std::uint64_t now_ms) {
  // Newest first, and each computer's connections in that order.
  std::vector<const Session*> newest;
  for (auto it = log.sessions.rbegin(); it != log.sessions.rend(); ++it)
    if (!only || it->peer == *only) newest.push_back(&*it);
  std::map<std::string, std::vector<std::size_t>> by_peer;
  // These are positions in newest, so each list also runs from newest to oldest, and drops can
  // fold with another computer's sessions in between.
  for (std::size_t i = 0; i < newest.size(); ++i) by_peer[newest[i]->peer].push_back(i);

  // Which positions start a folded run (and how long it is), and which are folded away.
  std::vector<std::size_t> run_of(newest.size(), 0);
  std::vector<bool> folded(newest.size(), false);
  for (const auto& [peer, idx] : by_peer) {
    std::size_t k = 0;
    while (k < idx.size()) {
      std::size_t j = k;
      if (is_drop(*newest[idx[k]])) {
        // idx[j] is the newer of the two, idx[j + 1] the older. is_drop must come before the read
        // of ended, because it proves there is one. Gaps are measured between neighbours, so a
        // whole run may last longer than five minutes.
        while (j + 1 < idx.size() && is_drop(*newest[idx[j + 1]]) &&
               newest[idx[j]]->started < *newest[idx[j + 1]]->ended + kDropGap)
          ++j;
      }
      std::size_t len = j - k + 1;
      if (len >= 3) {
        run_of[idx[k]] = len;
        for (std::size_t m = k + 1; m <= j; ++m) folded[idx[m]] = true;
        k = j + 1;
      } else {
        ++k;
      }
    }
  }

  std::vector<HistoryLine> rows;
  for (std::size_t i = 0; i < newest.size(); ++i) {
    if (folded[i]) continue;
    const Session& s = *newest[i];
    HistoryLine row;
    row.peer = s.peer;
    row.name = s.name;
    // A folded run's line shows its newest connection's route and uses too.
    row.route = route_text(s.path);
    row.uses = uses_text(s.used);
    if (std::size_t len = run_of[i]) {
      // The oldest of the run is len-1 connections further on for this computer.
      const auto& idx = by_peer[s.peer];
      std::size_t at = std::size_t(std::find(idx.begin(), idx.end(), i) - idx.begin());
      const Session& oldest = *newest[idx[at + len - 1]];
      std::uint64_t end = s.ended.value_or(s.started);
      // Whole minutes from the oldest start to the newest end, at least 1: a first start 30
      // minutes ago and a last end 24 minutes ago give 6.
      std::uint64_t minutes = std::max<std::uint64_t>(1, (end > oldest.started ? end - oldest.started : 0) / 60'000);
      row.when = day_text(s.started, now_ms);
      row.ending = fmt::format("Dropped {} times in {} minute{}", len, minutes, plural(minutes));
      row.count = len;
      row.trouble = true;
      rows.push_back(std::move(row));
      continue;
    }
    row.when = day_text(s.started, now_ms);
    // A refusal or a mismatch shows no length, even when its end time is known.
    bool quiet = s.ended_as && (*s.ended_as == EndReason::Refused || *s.ended_as == EndReason::Mismatch);
    // Open until it has an ending; one with an ending but no end time (Crashed) has no length to show.
    if (!s.ended_as) row.when += ", still connected";
    else if (!quiet && s.ended) row.when += ", " + duration_text(length_of(s));
    row.ending = end_of(s, row.trouble);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string run_text(const Run& run, std::uint64_t now_ms) {
  const char* how = "running now";
  if (run.how) {
    switch (*run.how) {
      case RunEnd::quit: how = "quit"; break;
      case RunEnd::update: how = "closed for an update"; break;
      case RunEnd::crashed: how = "stopped without closing"; break;
    }
  }
  const std::string when = day_text(run.started, now_ms);
  if (!run.ended) return fmt::format("Skerrivale {}, {}: {}", run.app, when, how);
  // A run that ended before it started gets length 0, which reads "under a minute".
  const std::uint64_t length = *run.ended > run.started ? *run.ended - run.started : 0;
  return fmt::format("Skerrivale {}, {}, {}: {}", run.app, when, duration_text(length), how);
}

}  // namespace sk::history
