/*
 * Exercises the connection history with logs built in memory, and its file with a folder made for
 * the test. The in-memory tests drive one Log through calls such as start_run, open_session and
 * end_session, passing small made-up times, so each expected value can be worked out by hand. The
 * HistoryFile tests go through load_history and save_history, whose notes on unreadable files and
 * newest copies are kept by path for the whole process, not in the Log. One of them forks a second
 * process to save to the same folder at the same time. The last test sets the process's time zone,
 * because day_text works in local time.
 */
#include "core/history/sessions.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"

namespace sk::history {
namespace {

// The fixed system and version matter to later checks: the refused attempt in
// EndingAndFailedAttempts expects "Linux", which can only come from a session opened with this
// device.
DeviceInfo device(std::string id, std::string name = "Desk") {
  DeviceInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.os = Os::Linux;
  d.app_version = "0.1.13";
  return d;
}

const PathSeen kDirect{std::nullopt, true, true};
// Whether the path is local stays unknown here, so reporting kRelay after kDirect must not clear a
// stored `lan`.
const PathSeen kRelay{std::string("relay.example:443"), false, std::nullopt};

TEST(HistorySessions, StartRunClosesWhatWasLeftOpen) {
  Log log;
  EXPECT_EQ(start_run(log, 100, "0.1.13").unclosed, false);
  open_session(log, 200, device("a"), std::nullopt, kDirect);
  // Run 0 never got an end, so this start marks it crashed. The moment of the crash is unknown,
  // which is why `ended` stays empty on both the run and its session. `when` is the run's start,
  // 100, not the session's 200.
  auto u = start_run(log, 300, "0.1.14");
  EXPECT_TRUE(u.unclosed);
  EXPECT_EQ(u.when, 100u);
  EXPECT_EQ(log.runs[0].how, RunEnd::crashed);
  EXPECT_FALSE(log.runs[0].ended);
  EXPECT_EQ(log.sessions[0].ended_as, EndReason::Crashed);
  EXPECT_FALSE(log.sessions[0].ended);
  EXPECT_FALSE(log.runs[1].how);

  // A closed run with an open session names the session's start.
  Log other;
  // This run was closed properly at 6, so only the session opened at 40 is left over, and 40 is
  // the time to report.
  other.runs.push_back(history::Run{5, "x", 6, RunEnd::quit});
  open_session(other, 40, device("b"), std::nullopt, kDirect);
  u = start_run(other, 50, "y");
  EXPECT_TRUE(u.unclosed);
  EXPECT_EQ(u.when, 40u);
}

// A screen stream's frames count in its session's use: the highest count of its streams,
// also when the session ends before the next touch.
TEST(HistorySessions, ScreenStreamsKeepTheirHighestFrameCount) {
  Log log;
  open_session(log, 100, device("a"), std::nullopt, kDirect);
  auto first = note_stream_use(log, "a", UseKind::watch_in);
  first->store(250);
  // A second stream of the same kind gets its own counter and must not take the place of the
  // first. Touching the session takes the higher of 250 and 40, not their sum and not the latest.
  auto second = note_stream_use(log, "a", UseKind::watch_in);
  second->store(40);
  touch_session(log, "a", UseKind::watch_in, std::nullopt, 1920, 1080);
  ASSERT_EQ(log.sessions.size(), 1u);
  EXPECT_EQ(use_entry(log.sessions[0], UseKind::watch_in).out, 250u) << "the longer stream's count stays";
  // No touch follows this store, so 300 reaches the session only if end_session reads the counters
  // itself before closing.
  second->store(300);
  end_session(log, 200, "a", EndReason::TheyClosed, std::nullopt);
  EXPECT_EQ(use_entry(log.sessions[0], UseKind::watch_in).out, 300u);
  auto nobody = note_stream_use(log, "b", UseKind::extend_out);
  nobody->store(5);
  EXPECT_EQ(log.sessions.size(), 1u) << "a computer without a session gets a counter of its own";
}

TEST(HistorySessions, ReconnectRefreshesTheOpenSession) {
  Log log;
  open_session(log, 1000, device("a", "Old"), 10, kDirect);
  auto d = device("a", "New");
  d.os = Os::Windows;
  d.app_version = "0.2";
  // Opening a computer that already has an open session updates that session in place. The start
  // time and first route stay from 1000, while name, system, version and last route follow the new
  // call. Direct to relay is one change, and the samples 10 and 30 give the pair {10, 30}.
  open_session(log, 5000, d, 30, kRelay);
  ASSERT_EQ(log.sessions.size(), 1u);
  const Session& s = log.sessions[0];
  EXPECT_EQ(s.started, 1000u);
  EXPECT_EQ(s.name, "New");
  EXPECT_EQ(s.os, "Windows");
  EXPECT_EQ(s.app, "0.2");
  EXPECT_EQ(s.path.first, Route::direct);
  EXPECT_EQ(s.path.last, Route::relay);
  EXPECT_EQ(s.path.relay, "relay.example:443");
  EXPECT_EQ(s.path.changes, 1u);
  EXPECT_EQ(s.path.rtt_ms, (U32Pair{10, 30}));
}

TEST(HistorySessions, PathReports) {
  Log log;
  open_session(log, 0, device("a"), std::nullopt, PathSeen{});
  EXPECT_FALSE(log.sessions[0].path.first);
  // The first report sets the first route without counting as a change. Direct, relay, relay,
  // direct then makes two changes, since the repeated relay adds none.
  for (const PathSeen& p : {kDirect, kRelay, kRelay, kDirect}) note_session_path(log, "a", std::nullopt, p);
  // The reference stays good through the calls below because none of them adds a session to the
  // log.
  PathRecord& path = log.sessions[0].path;
  EXPECT_EQ(path.first, Route::direct);
  EXPECT_EQ(path.last, Route::direct);
  EXPECT_EQ(path.changes, 2u);
  // Unknown details keep what is stored.
  note_session_path(log, "a", std::nullopt, PathSeen{std::nullopt, false, std::nullopt});
  // Back on a direct path the relay's address is still kept, so `relay` tells the last one known,
  // not the one in use. The same goes for `lan`, which neither of these two reports mentions.
  note_session_path(log, "a", std::nullopt, PathSeen{std::nullopt, true, std::nullopt});
  EXPECT_EQ(path.relay, "relay.example:443");
  EXPECT_EQ(path.lan, true);
  // Nobody open: nothing.
  note_session_path(log, "zz", 5, kDirect);
  EXPECT_EQ(log.sessions.size(), 1u);
}

TEST(HistorySessions, RoundTripSamples) {
  struct Case {
    std::vector<std::uint32_t> samples;
    U32Pair want;
  };
  // The pair is the lowest sample and the middle one after sorting. With an even count the upper
  // middle is taken: {10, 30} gives 30, while {10, 30, 20} sorts to 10, 20, 30 and gives 20.
  const Case cases[] = {
      {{10, 30}, {10, 30}},
      {{10, 30, 20}, {10, 20}},
      {{7}, {7, 7}},
  };
  for (const auto& c : cases) {
    Session s;
    for (auto v : c.samples) push_bounded_sample(s, v);
    // A missing round trip must leave both the samples and the pair as they were.
    push_bounded_sample(s, std::nullopt);
    EXPECT_EQ(s.path.rtt_ms, c.want);
  }
  // The lowest ever seen stays though it left the kept 64.
  Session s;
  push_bounded_sample(s, 1);
  // These 64 values push the 1 out of the window, leaving 100 to 163. The middle is the one at
  // index 32, which is 132, while the lowest is carried over from the pair and not worked out
  // again from the window.
  for (int i = 0; i < 64; ++i) push_bounded_sample(s, 100 + i);
  EXPECT_EQ(s.live.samples.size(), 64u);
  EXPECT_EQ(s.live.samples.front(), 100u);
  EXPECT_EQ(s.path.rtt_ms->first, 1u);
  EXPECT_EQ(s.path.rtt_ms->second, 132u);
}

TEST(HistorySessions, TimedUsesCountWholeSecondsAndKeepRemainders) {
  Log log;
  open_session(log, 0, device("a"), std::nullopt, kDirect);
  const UseSet on{{"a", UseKind::pointer_out}, {"a", UseKind::clipboard}, {"a", UseKind::files}};
  EXPECT_TRUE(record_uses(log, 0, on));
  // The result tells whether a use started or stopped, not whether time passed: the same set a
  // second later gives false.
  EXPECT_FALSE(record_uses(log, 1000, on));
  EXPECT_TRUE(record_uses(log, 2500, {}));
  EXPECT_TRUE(record_uses(log, 10000, on));
  // The two stretches last 2500 and 600 ms, 3100 together, hence 3 whole seconds. Rounding each
  // stretch down on its own would give 2 + 0, so the remainder of 500 must survive the pause.
  EXPECT_TRUE(record_uses(log, 10600, {}));
  const Session& s = log.sessions[0];
  ASSERT_EQ(s.used.size(), 1u);  // item kinds never start a timed use
  EXPECT_EQ(s.used[0].kind, UseKind::pointer_out);
  EXPECT_EQ(s.used[0].secs, 3u);
}

TEST(HistorySessions, UseEntryKeepsKindOrder) {
  Session s;
  // The last kind in order goes in first, so plain appending would fail the checks below. Asking
  // for it again must find the same entry, which brings `out` to 2.
  use_entry(s, UseKind::forward).out = 1;
  use_entry(s, UseKind::pointer_out);
  use_entry(s, UseKind::files);
  use_entry(s, UseKind::forward).out += 1;
  ASSERT_EQ(s.used.size(), 3u);
  EXPECT_EQ(s.used[0].kind, UseKind::pointer_out);
  EXPECT_EQ(s.used[1].kind, UseKind::files);
  EXPECT_EQ(s.used[2].out, 2u);
}

TEST(HistorySessions, EndingAndFailedAttempts) {
  Log log;
  // Never connected: a refusal is not entered.
  EXPECT_FALSE(record_failed_attempt(log, 10, "a", "A", EndReason::Refused, "no"));
  open_session(log, 20, device("a"), std::nullopt, kDirect);
  EXPECT_FALSE(record_failed_attempt(log, 25, "a", "A", EndReason::Refused, "no"));  // still open
  EXPECT_TRUE(end_session(log, 30, "a", EndReason::TheyClosed, "bye"));
  EXPECT_FALSE(end_session(log, 31, "a", EndReason::Lost, "again"));
  open_session(log, 40, device("a"), std::nullopt, kDirect);
  EXPECT_TRUE(end_session(log, 50, "a", EndReason::Lost, std::nullopt));
  EXPECT_EQ(log.sessions[0].reason, "bye");  // only the open one closed
  EXPECT_EQ(log.sessions[1].ended, 50u);
  // A refusal is entered only for a computer that has been connected before and has no open
  // session now. The entry takes its name from the call, but its system from the earlier session,
  // since the call carries none. It starts and ends at the same moment.
  EXPECT_TRUE(record_failed_attempt(log, 60, "a", "A2", EndReason::Refused, "not trusted"));
  // A further failure straight after the first adds no entry, even with another reason, so
  // repeated tries do not fill the history.
  EXPECT_FALSE(record_failed_attempt(log, 70, "a", "A2", EndReason::Mismatch, "x"));
  ASSERT_EQ(log.sessions.size(), 3u);
  const Session& r = log.sessions[2];
  EXPECT_EQ(r.name, "A2");
  EXPECT_EQ(r.os, "Linux");
  EXPECT_EQ(r.started, 60u);
  EXPECT_EQ(r.ended, 60u);
  EXPECT_EQ(r.ended_as, EndReason::Refused);
}

TEST(HistorySessions, EndOfRun) {
  Log log;
  start_run(log, 0, "v");
  open_session(log, 1, device("a"), std::nullopt, kDirect);
  open_session(log, 2, device("b"), std::nullopt, kDirect);
  // The way the run ends also decides the reason given to every session still open, here Update
  // for both.
  end_all_sessions(log, 9, RunEnd::update);
  for (const auto& s : log.sessions) EXPECT_EQ(s.ended_as, EndReason::Update);
  EXPECT_EQ(log.runs.back().how, RunEnd::update);
  EXPECT_EQ(log.runs.back().ended, 9u);
}

TEST(HistorySessions, Bounds) {
  // A hundred days in, so that time 0 lies well beyond the 30 days that closed sessions are kept.
  const std::uint64_t now = 100ULL * 24 * 3600 * 1000;
  auto closed = [&](std::string peer, std::uint64_t at) {
    Session s;
    s.peer = std::move(peer);
    // Start and end are the same, so the age is equal whichever of them is measured.
    s.started = at;
    s.ended = at;
    s.ended_as = EndReason::Lost;
    return s;
  };
  Log many;
  for (int i = 0; i < 201; ++i) many.sessions.push_back(closed("p" + std::to_string(i), now - 1000 + i));
  prune_history(many, now);
  EXPECT_EQ(many.sessions.size(), 200u);
  EXPECT_EQ(many.sessions.front().peer, "p1");

  Log one;
  for (int i = 0; i < 51; ++i) one.sessions.push_back(closed("p", now - 1000 + i));
  Session old_open;
  old_open.peer = "q";
  old_open.started = 0;
  // An open session is kept whatever its age, so "q" survives with a start of 0. "r" is just as
  // old but closed, and goes. Of the 51 sessions of "p" the oldest goes too, which leaves 50 + 1.
  one.sessions.insert(one.sessions.begin(), old_open);
  one.sessions.insert(one.sessions.begin(), closed("r", 0));  // older than 30 days
  prune_history(one, now);
  ASSERT_EQ(one.sessions.size(), 51u);
  EXPECT_EQ(one.sessions.front().peer, "q");

  Log runs;
  // These runs are far older than 30 days as well, yet 20 of them stay: runs are bounded by
  // number, not by age.
  for (int i = 0; i < 21; ++i) runs.runs.push_back(history::Run{std::uint64_t(i), "v", 1, RunEnd::quit});
  prune_history(runs, now);
  ASSERT_EQ(runs.runs.size(), 20u);
  EXPECT_EQ(runs.runs.front().started, 1u);
}

class HistoryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    // load_history reads with retries; an empty pause keeps a read that goes on failing from
    // slowing the tests. The hook is global, so TearDown has to take it out again.
    fsutil::set_retry_pause([](int) {});
  }
  void TearDown() override { fsutil::set_retry_pause(nullptr); }
  void write(const std::string& bytes) { std::ofstream(dir / kFileName, std::ios::binary) << bytes; }
  std::string read() {
    auto r = fsutil::read_file(dir / kFileName);
    // Every failed read gives "missing", not just an absent file.
    return r.ok() ? r.bytes : "missing";
  }
  // What the folder holds, sorted: a temporary left behind shows here.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      out.push_back(fsutil::path_text(e.path().filename()));
    // A directory is listed in no fixed order, so comparing needs the sort.
    std::sort(out.begin(), out.end());
    return out;
  }
  sk::testing::TempDir temp;
  std::filesystem::path dir;
};

TEST_F(HistoryFile, MissingEmptyAndRoundTrip) {
  Log log = load_history(dir);
  EXPECT_TRUE(log.sessions.empty());
  start_run(log, 5, "v");
  ASSERT_TRUE(save_history(log, dir).ok());
  EXPECT_EQ(load_history(dir), log);
  EXPECT_EQ(names(), std::vector<std::string>{kFileName});
  EXPECT_EQ(read_history_for_report(dir), log);
}

#ifndef _WIN32
// This process keeps its own saves apart; another program (a second copy, a
// replacing one) saving to the same folder must not tear the file either.
TEST_F(HistoryFile, TwoProgramsSavingAtOnceLeaveOneWholeHistory) {
  auto history_of = [](const std::string& peer) {
    Log log;
    start_run(log, 5, "v");
    // Each session has a computer of its own, so the limit of 50 per computer does not come in,
    // and 200 is exactly the limit for all.
    for (std::uint64_t i = 0; i < 200; ++i) {
      open_session(log, 10 + i, device(fmt::format("{}{}", peer, i), peer + " desk"), 7, kDirect);
      end_session(log, 20 + i, fmt::format("{}{}", peer, i), EndReason::WeClosed, std::nullopt);
    }
    return log;
  };
  const Log ours = history_of("a"), theirs = history_of("b");
  ASSERT_FALSE(ours == theirs);
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  // From here each process has its own copy of save_history's lock and of its newest copy numbers.
  // Only the way the file is replaced can keep the two apart.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Saves until told to stop; the exit code says whether every save worked.
    close(ready[0]);
    // The child must drop its own write end of `stop`; while it held one, the pipe would never
    // hang up and the loop below would not end.
    close(stop[1]);
    bool all_saved = save_history(theirs, dir).ok();
    const char b = 1;
    // The leading colons are needed: inside the fixture, plain `write` and `read` are its own
    // helpers.
    all_saved &= ::write(ready[1], &b, 1) == 1;
    close(ready[1]);
    // Nothing is ever written to `stop`. While the parent holds it open, poll returns 0 at once;
    // when the parent closes it, the hang-up is reported even though only POLLIN was asked for.
    pollfd told{stop[0], POLLIN, 0};
    while (poll(&told, 1, 0) == 0) all_saved &= save_history(theirs, dir).ok();
    // Leaves without returning into the test runner or running its exit handlers, which belong to
    // the parent.
    _exit(all_saved ? 0 : 1);
  }
  // With the parent's copy closed, a child that dies early makes the read below return 0 instead
  // of blocking for good.
  close(ready[1]);
  close(stop[0]);
  char b = 0;
  const bool started = ::read(ready[0], &b, 1) == 1;  // the other is saving from here on
  close(ready[0]);
  int failed = 0, not_whole = 0;
  for (int i = 0; started && i < 100; ++i) {
    failed += !save_history(ours, dir).ok();
    auto back = read_connection_log(read());
    // Either history is fine, since both programs are saving; a mixture, a cut-off text or
    // "missing" counts as not whole.
    not_whole += !(back.ok() && (*back == ours || *back == theirs));
  }
  // This has to come before waitpid, as closing the pipe is what ends the child. `started` is
  // asserted only after the wait, so the child is reaped in either case.
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(started);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save of the other program failed";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(not_whole, 0);
  EXPECT_EQ(names(), std::vector<std::string>{kFileName});
}
#endif

TEST_F(HistoryFile, ABrokenFileIsMovedAside) {
  // An empty file exists but does not parse, so it takes the broken path, not the missing one.
  // Once it is moved aside the name is free, and saving works again.
  write("");
  EXPECT_TRUE(load_history(dir).runs.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "history.broken.json"));
  EXPECT_EQ(read(), "missing");
  ASSERT_TRUE(save_history(Log{}, dir).ok());
}

TEST_F(HistoryFile, AnOlderCopyNeverReplacesANewerOne) {
  Log log;
  start_run(log, 5, "v");
  Log older = clone_history_state(log);
  start_run(log, 6, "v");
  Log newer = clone_history_state(log);
  ASSERT_TRUE(save_history(newer, dir).ok());
  const std::string written = read();
  // The older copy carries a lower number than the one already written, so save_history reports
  // success without touching the file.
  ASSERT_TRUE(save_history(older, dir).ok());
  EXPECT_EQ(read(), written);
}

TEST_F(HistoryFile, AnUnreadableFileIsNeverWrittenOver) {
  // A folder in the file's place reads as an error other than a missing file, even for root.
  std::filesystem::create_directory(dir / kFileName);
  Log log = load_history(dir);
  EXPECT_TRUE(log.runs.empty());
  // The refusal hangs on the path noted by load_history, so the save must name the same folder.
  auto saved = save_history(log, dir);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(),
            fsutil::path_text(dir / kFileName) + " could not be read at start, and is not written over");
  EXPECT_TRUE(std::filesystem::is_directory(dir / kFileName));
}

TEST(HistoryTexts, DayText) {
#ifdef _WIN32
  _putenv_s("TZ", "UTC");
  _tzset();
#else
  // The new zone takes effect for local time through tzset, and it stays set for the rest of the
  // process.
  setenv("TZ", "UTC", 1);
  tzset();
#endif
  const std::uint64_t day = 86400000;
  const std::uint64_t now = 1'700'000'000'000ULL;  // Tue 14 Nov 2023 22:13 UTC
  struct Case {
    std::uint64_t when;
    std::string want;
  };
  // Two days back still gets a weekday. Seven days back would be a Tuesday again, the same as
  // today, so it gets a date. A time ahead of now gets a date too, even tomorrow, and another year
  // adds the year.
  const Case cases[] = {
      {now - 60000, "Today 22:12"},
      {now - day, "Yesterday 22:13"},
      {now - 2 * day, "Sun 22:13"},
      {now - 7 * day, "7 Nov 22:13"},
      {now + day, "15 Nov 22:13"},
      {now - 400 * day, "10 Oct 2022 22:13"},
  };
  for (const auto& c : cases) EXPECT_EQ(day_text(c.when, now), c.want);
}

}  // namespace
}  // namespace sk::history
