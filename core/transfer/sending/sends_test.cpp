/*
 * Drives the table of sends directly, with made-up instants in place of a clock, so that each
 * limit can be tried to the second. The helpers build entries with their content in memory; the
 * tests then call the functions in the order a session would and look at both the answers and the
 * fields left in the table. The last test streams from a source in memory and ties it to the table
 * through the callbacks alone.
 */
#include "core/transfer/sending/sends.h"

#include "core/transfer/sending/copied.h"

#include <gtest/gtest.h>

namespace sk::transfer {
namespace {

// The hash is a mere label, as resuming compares it with the offered one and does not hash the
// bytes. The default of 3 bytes makes a one-chunk item.
OfferedItem offered(std::string hash, std::uint64_t len = 3) {
  return {{std::make_shared<const Bytes>(len, 'x')}, ClipItem::File{"f", len, std::move(hash), ""}};
}

// One send to computer b under seq 4, with items 0 and 1 both pending. keep decides whether the
// entry outlives its last item.
Sends table(bool keep) {
  Sends s;
  OutgoingSend send;
  send.peer = "b";
  send.seq = 4;
  send.items = {offered("h0"), offered("h1")};
  send.note = "Sending 2 files to B";
  send.began = Instant{};
  send.pending = {0, 1};
  send.keep = keep;
  s[4] = send;
  return s;
}

TEST(Sends, ChosenFilesBecomeAnOffer) {
  CopiedFiles files;
  files.files = {{"/home/me/a.txt", "", "ha", 3}, {"/home/me/Photos/2024/b.jpg", "Photos/2024", "hb", 9}};
  Instant now = Instant{} + std::chrono::seconds(3);
  NewSend s = make_file_send(files, 12, "study-id", "Study", true, now);
  const auto* offer = s.offer.get<protocol::Message::FileOffer>();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->seq, 12u);
  ASSERT_EQ(offer->items.size(), 2u);
  // The receiver learns the file's name and its folder within what was copied, but not the
  // "/home/me" before it.
  EXPECT_EQ(offer->items[1], ClipItem(ClipItem::File{"b.jpg", 9, "hb", "Photos/2024"}));
  EXPECT_EQ(s.send.pending, (std::set<std::uint16_t>{0, 1}));
  EXPECT_EQ(s.send.note, "Sending 2 files to Study");
  EXPECT_EQ(s.send.began, now);
  EXPECT_FALSE(s.send.finished_at);
  EXPECT_TRUE(s.send.keep);
  EXPECT_FALSE(s.send.requested);
  // The full local path is held in the table's entry, where the item is later read from.
  EXPECT_EQ(std::get<Path>(s.send.items[0].source.from), Path("/home/me/a.txt"));
}

TEST(Sends, RequestsAndResumes) {
  Sends s = table(true);
  EXPECT_FALSE(request_item(s, "someone else", 4, 0));
  // A request from the wrong computer must leave no trace, or it would lift the one-day limit on a
  // send its asker never used.
  EXPECT_FALSE(s[4].requested);
  EXPECT_FALSE(request_item(s, "b", 4, 2));  // past the end: answered as over
  // The send is marked as requested before the item number is checked.
  EXPECT_TRUE(s[4].requested);
  auto one = request_item(s, "b", 4, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->item, 1);

  EXPECT_FALSE(resume_item(s, "b", 4, 1, "another hash", 0));
  // Hashes are compared exactly, so a capital letter is enough to refuse.
  EXPECT_FALSE(resume_item(s, "b", 4, 1, "H1", 0));
  EXPECT_FALSE(resume_item(s, "b", 5, 1, "h1", 0));
  EXPECT_FALSE(resume_item(s, "b", 4, 2, "h1", 0));
  EXPECT_FALSE(resume_item(s, "b", 4, 1, "h1", 2));  // past the end of a one-chunk item
  // Item 0 is still pending, so the send is not over and no note is answered.
  EXPECT_EQ(end_item(s, "b", 4, 1, Instant{}), std::nullopt);
  EXPECT_EQ(s[4].finished, (std::set<std::uint16_t>{1}));
  // Starting from chunk 1 of a one-chunk item leaves nothing to send, yet it is accepted and the
  // item moves from finished back to pending.
  ASSERT_TRUE(resume_item(s, "b", 4, 1, "h1", 1));
  EXPECT_EQ(s[4].pending, (std::set<std::uint16_t>{0, 1}));
  EXPECT_TRUE(s[4].finished.empty());
}

TEST(Sends, TheLastItemEndsOrIdlesTheSend) {
  Instant later = Instant{} + std::chrono::seconds(5);
  Sends kept = table(true);
  EXPECT_EQ(end_item(kept, "x", 4, 0, later), std::nullopt);  // another computer's send
  EXPECT_EQ(end_item(kept, "b", 4, 0, later), std::nullopt);
  // The note comes with the last pending item, as only then may the status line be cleared.
  EXPECT_EQ(end_item(kept, "b", 4, 1, later), std::optional<std::string>("Sending 2 files to B"));
  ASSERT_EQ(kept.count(4), 1u);
  EXPECT_EQ(kept[4].finished_at, std::optional<Instant>(later));
  ASSERT_TRUE(resume_item(kept, "b", 4, 1, "h1", 0));
  EXPECT_FALSE(kept[4].finished_at) << "carried on with: no longer finished";

  // Asked for again after it had finished: the earlier finish does not expire it while served.
  EXPECT_EQ(end_item(kept, "b", 4, 1, later), std::optional<std::string>("Sending 2 files to B"));
  ASSERT_TRUE(request_item(kept, "b", 4, 0));
  EXPECT_FALSE(kept[4].finished_at);
  // An hour is far past the 120 s allowed after a finish, so the send would be gone if the request
  // had not cleared finished_at.
  EXPECT_TRUE(take_expired_sends(kept, later + std::chrono::hours(1)).empty());
  EXPECT_EQ(kept.count(4), 1u);

  Sends gone = table(false);
  // Not kept: the first end leaves the entry for item 1, and the second erases it and still
  // answers its note.
  end_item(gone, "b", 4, 0, later);
  EXPECT_EQ(end_item(gone, "b", 4, 1, later), std::optional<std::string>("Sending 2 files to B"));
  EXPECT_TRUE(gone.empty());
}

// Builds a one-item send; an empty pending set makes one with nothing left to send. seq and began
// keep their defaults, so tests that depend on them set them afterwards.
OutgoingSend to(std::string peer, bool keep, std::set<std::uint16_t> pending = {0}) {
  OutgoingSend send;
  send.peer = std::move(peer);
  // Reads send.peer, as the argument has been moved from by now.
  send.note = "Sending 1 file to " + send.peer;
  send.items = {offered("h0")};
  send.pending = std::move(pending);
  send.keep = keep;
  return send;
}

TEST(Sends, AFinishedSendGoesTwoMinutesAfterItsFinishAndAnUnaskedOneADayAfterItBegan) {
  using std::chrono::hours;
  using std::chrono::seconds;
  const Instant start = Instant{} + hours(1);
  Sends s;
  s[1] = to("b", true, {});
  // At the steps before 30 h this finish lies in the future, which must count as no wait at all.
  s[1].finished_at = start + hours(30);  // finished long after it began: counted from the finish
  s[1].requested = true;
  s[2] = to("b", true);  // being served, for longer than a day
  s[2].requested = true;
  s[3] = to("b", true);  // offered, and never asked for
  s[4] = to("b", true, {});  // every item turned down: finished, though never asked for
  s[4].finished_at = start + hours(1);
  for (auto& [seq, send] : s) {
    send.seq = seq;
    send.began = start;
  }
  // A note of its own shows in the collected notes that this send went first.
  s[4].note = "Sending 1 file to someone";
  // The steps run in time order on one table, so each row lists what outlived all rows before it.
  // Send 4 goes 121 s after its finish at 1 h, send 3 a second past its day, and send 1 121 s
  // after 30 h. Send 2 was requested and has not finished, so even a week does not end it.
  const struct {
    Instant at;
    std::set<std::uint64_t> left;
  } steps[] = {
      {start + hours(1) + seconds(120), {1, 2, 3, 4}},  // exactly 120 s: stays
      {start + hours(1) + seconds(121), {1, 2, 3}},
      {start + hours(24), {1, 2, 3}},  // exactly a day: stays
      {start + hours(24) + seconds(1), {1, 2}},
      {start + hours(30) + seconds(120), {1, 2}},
      {start + hours(30) + seconds(121), {2}},
      {start + hours(24 * 7), {2}},
  };
  std::vector<std::string> notes;
  for (const auto& step : steps) {
    for (const EndedSend& e : take_expired_sends(s, step.at)) notes.push_back(e.note);
    std::set<std::uint64_t> left;
    for (const auto& [seq, send] : s) left.insert(seq);
    EXPECT_EQ(left, step.left);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"Sending 1 file to someone", "Sending 1 file to b", "Sending 1 file to b"}));
  // A clock that went back expires nothing.
  Sends back;
  back[1] = to("b", true, {});
  back[1].finished_at = start;
  // Now lies before both the start and the finish of this send, so neither age counts.
  EXPECT_TRUE(take_expired_sends(back, start - hours(48)).empty());
}

TEST(Sends, ASessionsEndTakesOutWhatCannotBeCarriedOnWith) {
  Sends s;
  s[1] = to("b", false);
  s[2] = to("b", true);
  s[3] = to("c", false);
  // Nothing is pending here, but the send is kept, so it waits for its computer like the
  // unfinished one.
  s[4] = to("b", true, {});
  // The entry's own seq must match its key, as request_item and resume_item pass both numbers on
  // when they hand out an item.
  for (auto& [seq, send] : s) send.seq = seq;
  const Instant at = Instant{} + std::chrono::seconds(7);
  auto gone = end_session_sends(s, "b", at);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].note, "Sending 1 file to b");
  // Item 0 was still pending when the session ended.
  EXPECT_TRUE(gone[0].unfinished);
  EXPECT_EQ(s.count(1), 0u);
  EXPECT_EQ(s[2].interrupted_at, std::optional<Instant>(at));
  EXPECT_EQ(s[4].interrupted_at, std::optional<Instant>(at));
  EXPECT_FALSE(s[3].interrupted_at) << "another computer's send";

  resume_session_sends(s, "b", at + std::chrono::seconds(1));
  EXPECT_FALSE(s[2].interrupted_at);
  EXPECT_EQ(s[2].resumed_at, std::optional<Instant>(at + std::chrono::seconds(1)));
  EXPECT_FALSE(s[3].resumed_at);
  // A request ends the wait of its own send alone: send 4 still has to be asked for within its 30
  // s.
  ASSERT_TRUE(request_item(s, "b", 2, 0));
  EXPECT_FALSE(s[2].resumed_at) << "the asker carries on";
  EXPECT_TRUE(s[4].resumed_at);
  // A resume clears the wait just as a request does, even when nothing was pending.
  ASSERT_TRUE(resume_item(s, "b", 4, 0, "h0", 0));
  EXPECT_FALSE(s[4].resumed_at);
}

TEST(Sends, SeventyInterruptedSendsKeepTheLatestSixtyFour) {
  Sends s;
  // 69 sends to nine computers, interrupted a second apart, numbered the other way round.
  for (std::uint64_t n = 0; n < 69; ++n) {
    // The oldest interruption gets the highest number: n = 0 is 1000 and n = 68 is 932. Dropping
    // by table order instead of by time would take out the wrong ones.
    s[1000 - n] = to("p" + std::to_string(1 + n % 9), true);
    s[1000 - n].interrupted_at = Instant{} + std::chrono::seconds(n);
  }
  // Not interrupted yet: the call below marks it at 100 s, which makes it the 70th waiting and the
  // newest.
  s[1] = to("p0", true);
  s[2] = to("q", true);  // still connected: not counted
  auto gone = end_session_sends(s, "p0", Instant{} + std::chrono::seconds(100));
  // 70 waiting less the 64 allowed.
  EXPECT_EQ(gone.size(), 6u);
  // Of 71 entries, the 64 still waiting and the connected one remain.
  EXPECT_EQ(s.size(), 65u);
  for (std::uint64_t n = 0; n < 69; ++n) EXPECT_EQ(s.count(1000 - n), n < 6 ? 0u : 1u) << n;
  EXPECT_EQ(s.count(1), 1u) << "the newest interruption stays";
}

TEST(Sends, KeptSendsNobodyCarriesOnWithAreOver) {
  const Instant t0 = Instant{} + std::chrono::hours(1);
  struct Case {
    const char* what;
    std::optional<Duration> resumed, interrupted;  // how long before t0
    bool over;
  };
  // Both limits are inclusive here, unlike those of take_expired_sends: exactly 30 s or exactly 24
  // h is already over. With neither time set, nothing is being counted.
  const std::vector<Case> cases = {
      {"back without asking for 30 s", std::chrono::seconds(30), std::nullopt, true},
      {"back for 29 s", std::chrono::seconds(29), std::nullopt, false},
      {"gone for a day", std::nullopt, std::chrono::hours(24), true},
      {"gone for almost a day", std::nullopt, std::chrono::hours(24) - std::chrono::seconds(1), false},
      {"connected and served", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, so that one send's end cannot hide another's.
    Sends s;
    s[1] = to("b", true);
    if (c.resumed) s[1].resumed_at = t0 - *c.resumed;
    if (c.interrupted) s[1].interrupted_at = t0 - *c.interrupted;
    auto over = take_abandoned_sends(s, t0);
    EXPECT_EQ(over.size(), c.over ? 1u : 0u) << c.what;
    EXPECT_EQ(s.empty(), c.over) << c.what;
  }
}

TEST(Sends, StreamingStopsWhenTheReceiverCancels) {
  Sends s = table(false);
  // Four chunks of 65,536 bytes, numbered 0 to 3. The source is opened apart from the table's own
  // item 0; only the callbacks link the two.
  auto src = open_send_source(SendItem{{std::make_shared<const Bytes>(4 * 65'536, 'z')},
                                       ClipItem::File{"f", 4 * 65'536, "h", ""}, 4, 0});
  ASSERT_TRUE(src.ok());
  std::vector<std::uint32_t> handed;
  auto result = stream_item(*src, 1, [&] { return still_wanted(s, "b", 4, 0); }, [&](IncomingChunk c) {
    handed.push_back(c.index);
    // Cancelled while chunk 2 is handed over, so that chunk still counts; the question before
    // chunk 3 then stops the stream.
    if (c.index == 2) note_cancelled_item(s, "b", 4, 0);
    return true;
  });
  EXPECT_EQ(result.end, StreamEnd::Stopped);
  EXPECT_EQ(handed, (std::vector<std::uint32_t>{1, 2}));

  // A resume wants it again.
  ASSERT_TRUE(resume_item(s, "b", 4, 0, "h0", 1));
  EXPECT_TRUE(still_wanted(s, "b", 4, 0));
  handed.clear();
  result = stream_item(*src, 2, [&] { return still_wanted(s, "b", 4, 0); }, [&](IncomingChunk c) {
    handed.push_back(c.index);
    // Chunk 3 is noted before the refusal, so it shows in the list though the connection counts as
    // closed.
    return c.index < 3;
  });
  EXPECT_EQ(result.end, StreamEnd::Closed);
  EXPECT_EQ(handed, (std::vector<std::uint32_t>{2, 3}));

  // Ten bytes stand behind an offer of twenty: opening works, and the shortfall comes out as a
  // read failure. The empty function passed below means that nobody is asked before a chunk.
  auto shrunk = open_send_source(SendItem{{std::make_shared<const Bytes>(10, 'z')}, ClipItem::File{"f", 20, "h", ""}, 4, 0});
  result = stream_item(*shrunk, 0, {}, [](IncomingChunk) { return true; });
  EXPECT_EQ(result.end, StreamEnd::ReadFailed);
  EXPECT_EQ(result.error->to_string(), "item is shorter than the 20 bytes offered");
}

}  // namespace
}  // namespace sk::transfer
