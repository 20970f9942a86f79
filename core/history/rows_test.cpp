/*
 * Checks the rows and texts against logs built by hand, with times counted back from a fixed kNow.
 * Quick drops must fold per computer, a folded row must keep the details of its newest session,
 * and the smaller texts are checked one by one. Expected days come from day_text itself, so they
 * do not depend on the machine's time zone.
 */
#include "core/history/rows.h"
#include "core/history/sessions.h"

#include <gtest/gtest.h>

namespace sk::history {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;
constexpr std::uint64_t kMin = 60'000;

Session session(std::string peer, std::uint64_t start, std::optional<std::uint64_t> end,
                std::optional<EndReason> how) {
  Session s;
  s.peer = peer;
  s.name = peer == "a" ? "Office" : "Laptop";
  s.started = start;
  s.ended = end;
  s.ended_as = how;
  return s;
}

TEST(HistoryRows, QuickDropsFoldIntoOneRowPerComputer) {
  Log log;
  // Oldest first: three quick drops of "a" interleaved with one of "b", then an open one of "b".
  log.sessions = {session("a", kNow - 30 * kMin, kNow - 29 * kMin, EndReason::Lost),
                  session("b", kNow - 28 * kMin, kNow - 27 * kMin, EndReason::TimedOut),
                  session("a", kNow - 27 * kMin, kNow - 26 * kMin, EndReason::TimedOut),
                  session("a", kNow - 25 * kMin, kNow - 24 * kMin, EndReason::Lost),
                  session("b", kNow - 2 * kMin, std::nullopt, std::nullopt)};
  auto rows = session_end_texts(log, std::nullopt, kNow);
  // Five sessions become three rows: the open one of "b", the three drops of "a" as one, then the
  // older drop of "b". The folded row stands where its newest session was.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ending, "Connected");
  EXPECT_NE(rows[0].when.find(", still connected"), std::string::npos);
  EXPECT_EQ(rows[1].peer, "a");
  EXPECT_EQ(rows[1].count, 3u);
  // The oldest drop of "a" began 30 minutes before kNow and the newest ended 24 minutes before it.
  EXPECT_EQ(rows[1].ending, "Dropped 3 times in 6 minutes");
  EXPECT_TRUE(rows[1].trouble);
  // The other session of "b" is open and so no drop, which leaves a run of one: it keeps its own
  // ending and length.
  EXPECT_EQ(rows[2].ending, "Stopped answering: asleep, switched off, or off the network");
  EXPECT_NE(rows[2].when.find(", 1 min"), std::string::npos);
  EXPECT_EQ(session_end_texts(log, std::string("b"), kNow).size(), 2u);
}

TEST(HistoryRows, AFoldedRunKeepsItsRouteAndUses) {
  Log log;
  // One-minute sessions two minutes apart, inside the gap limit. The first starts 20 minutes
  // before kNow and the last ends 13 minutes before it, hence the 7 minutes below.
  for (std::uint64_t m : {20, 17, 14}) log.sessions.push_back(session("a", kNow - m * kMin, kNow - (m - 1) * kMin, EndReason::Lost));
  // The last in the log is the newest, so it heads the run. The reference is taken after the final
  // push_back, since adding a session may move the others.
  Session& head = log.sessions.back();
  head.path.first = Route::direct;
  head.path.last = Route::direct;
  head.path.lan = true;
  head.used = {Use{.kind = UseKind::pointer_out, .secs = 40},
               Use{.kind = UseKind::files, .out = 2},
               // Time alone counts: a use that lasted gives its text with no counter set.
               Use{.kind = UseKind::forward, .secs = 30}};
  auto rows = session_end_texts(log, std::nullopt, kNow);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 3u);
  EXPECT_EQ(rows[0].ending, "Dropped 3 times in 7 minutes");
  EXPECT_EQ(rows[0].route, "Direct, same network");
  EXPECT_EQ(rows[0].uses, "Your pointer on it, files: 2 sent, 0 connections to ports here");
}

TEST(HistoryRows, Texts) {
  EXPECT_EQ(duration_text(59'999), "under a minute");
  EXPECT_EQ(duration_text(3 * 3'600'000), "3 h");
  EXPECT_EQ(duration_text(2 * 3'600'000 + 5 * kMin), "2 h 5 min");
  // 100,000,000 ms is more than 27 hours: past one day, short of two.
  EXPECT_EQ(duration_text(100'000'000), "a day");
  EXPECT_EQ(duration_text(4 * 86'400'000ull), "4 days");
  PathRecord p;
  EXPECT_EQ(route_text(p), "");
  p.last = Route::direct;
  p.lan = true;
  EXPECT_EQ(route_text(p), "Direct, same network");
  p.first = Route::direct;
  p.last = Route::relay;
  p.lan = false;
  EXPECT_EQ(route_text(p), "Direct, over the internet, then through a relay");
  p.first = Route::relay;
  // With first no longer direct, the network text goes away and the relay's name appears.
  p.relay = "relay.example.org";
  EXPECT_EQ(route_text(p), "Through a relay (relay.example.org)");
  Use clip;
  clip.kind = UseKind::clipboard;
  // Copied before the counters are set, so it stays all zero and must give no text.
  Use quiet = clip;
  clip.out = 3;
  clip.failed = 1;
  Use pointer;
  pointer.kind = UseKind::pointer_out;
  EXPECT_EQ(uses_text({pointer, clip}), "Your pointer on it, clipboard: 3 sent, 1 did not arrive");
  EXPECT_EQ(uses_text({quiet}), "Nothing but the connection");
}

TEST(HistoryRows, WhenReadsTheLengthOnlyForAnEndedSession) {
  const std::uint64_t start = kNow - 120 * kMin;
  const std::string t = day_text(start, kNow);
  // The same 90 minutes read "1 h 30 min" after a normal close and are left out after a refusal.
  const struct {
    std::optional<std::uint64_t> ended;
    std::optional<EndReason> reason;
    std::string when;
  } cases[] = {
      {std::nullopt, std::nullopt, t + ", still connected"},
      {std::nullopt, EndReason::Crashed, t},  // the program stopped before it could write the end
      {start + 90 * kMin, EndReason::WeClosed, t + ", 1 h 30 min"},
      {start + 90 * kMin, EndReason::Refused, t},
  };
  for (const auto& c : cases) {
    Log log;
    log.sessions = {session("a", start, c.ended, c.reason)};
    auto rows = session_end_texts(log, std::nullopt, kNow);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].when, c.when);
  }
}

TEST(HistoryRows, ForwardCountsTheConnectionsMade) {
  Use forward;
  forward.kind = UseKind::forward;
  forward.out = 3;
  forward.in = 2;
  forward.failed = 1;
  // in and failed are set here too, but the text must show out alone.
  EXPECT_EQ(uses_text({forward}), "3 connections to ports here");
  forward.out = 1;
  EXPECT_EQ(uses_text({forward}), "A connection to a port here");
}

TEST(HistoryRows, RunLines) {
  const std::uint64_t start = kNow - 26 * 60 * kMin;
  const std::string w = day_text(start, kNow);
  history::Run run{start, "0.1.12", std::nullopt, std::nullopt};
  EXPECT_EQ(run_text(run, kNow), "Skerrivale 0.1.12, " + w + ": running now");
  // There is an ending but no end time, so the line says how the run ended and gives no length.
  run.how = RunEnd::crashed;
  EXPECT_EQ(run_text(run, kNow), "Skerrivale 0.1.12, " + w + ": stopped without closing");
  run.ended = start + 2 * 60 * kMin;
  run.how = RunEnd::quit;
  EXPECT_EQ(run_text(run, kNow), "Skerrivale 0.1.12, " + w + ", 2 h: quit");
  run.how = RunEnd::update;
  run.ended = start - 1;  // a clock that went back reads as no length
  EXPECT_EQ(run_text(run, kNow), "Skerrivale 0.1.12, " + w + ", under a minute: closed for an update");
}

}  // namespace
}  // namespace sk::history
