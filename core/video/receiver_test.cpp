/*
 * Drives the receiver through its public functions with one-byte pieces and reads its fields
 * directly. Most tests start from a receiver that already expects a given number, then check the
 * ready order, the parked pieces, the drop count and whether a keyframe is wanted.
 */
#include "core/video/receiver.h"

#include <gtest/gtest.h>

namespace sk::video {
namespace {

StreamPiece piece(std::uint64_t seq, bool key = false) {
  return StreamPiece{std::make_shared<const std::vector<std::uint8_t>>(1, std::uint8_t(seq)), seq, {}, key};
}

std::vector<std::uint64_t> ready_seqs(const StreamReceiver& r) {
  std::vector<std::uint64_t> out;
  for (const auto& p : r.ready) out.push_back(p.seq);
  return out;
}

std::vector<std::uint64_t> waiting_seqs(const StreamReceiver& r) {
  std::vector<std::uint64_t> out;
  for (const auto& [seq, p] : r.waiting) out.push_back(seq);
  return out;
}

// A receiver expecting `next`, with nothing queued.
StreamReceiver at(std::uint64_t next, std::size_t max_ready = 100) {
  StreamReceiver r(max_ready);
  // A key piece just before the wanted number sets the order; taking it out of the ready queue
  // again leaves the drop count at 0.
  accept_piece(r, piece(next - 1, true));
  clear_ready(r);
  return r;
}

TEST(Receiver, WaitsForAKeyPieceThenDeliversInOrder) {
  StreamReceiver r(100);
  // With no order yet these are parked, and the first one raises the wish for a keyframe.
  for (std::uint64_t s : {5, 6, 7}) accept_piece(r, piece(s));
  EXPECT_TRUE(r.ready.empty());
  EXPECT_TRUE(r.want_keyframe);
  accept_piece(r, piece(4, true));
  EXPECT_EQ(ready_seqs(r), (std::vector<std::uint64_t>{4, 5, 6, 7}));
  EXPECT_EQ(r.next, 8u);
  EXPECT_FALSE(r.want_keyframe);
}

TEST(Receiver, BridgesShortGapsAndGivesUpLongOnes) {
  StreamReceiver r = at(10);
  accept_piece(r, piece(11));
  accept_piece(r, piece(12));
  // Filling the gap releases 11 and 12 in the same call.
  accept_piece(r, piece(10));
  EXPECT_EQ(ready_seqs(r), (std::vector<std::uint64_t>{10, 11, 12}));
  EXPECT_EQ(r.next, 13u);

  StreamReceiver g = at(10);
  for (std::uint64_t s = 12; s <= 17; ++s) accept_piece(g, piece(s));
  EXPECT_EQ(g.waiting.size(), 6u);
  // Pieces 12 to 17 fill the six places; 18 is one too many, and all seven are dropped.
  accept_piece(g, piece(18));
  EXPECT_EQ(g.dropped, 7u);
  EXPECT_TRUE(g.waiting.empty());
  EXPECT_FALSE(g.next);
  EXPECT_TRUE(g.want_keyframe);
  // Asked already: not asked again.
  StreamReceiver asked = at(10);
  asked.keyframe_asked = true;
  for (std::uint64_t s = 12; s <= 18; ++s) accept_piece(asked, piece(s));
  EXPECT_FALSE(asked.want_keyframe);

  StreamReceiver dup = at(10);
  // Piece 9 lies behind the expected 10, so it only adds to the drop count.
  accept_piece(dup, piece(9));
  EXPECT_EQ(dup.dropped, 1u);
}

TEST(Receiver, KeyPieces) {
  struct Case {
    // Key 100 is 50 behind and counts as a late copy, key 20 is 180 behind, and key 3 is under 16;
    // the last two restart the order.
    std::uint64_t next, key;
    bool restarts;
  } cases[] = {{150, 100, false}, {200, 20, true}, {50, 3, true}};
  for (const auto& c : cases) {
    StreamReceiver r = at(c.next);
    accept_piece(r, piece(c.key, true));
    EXPECT_EQ(r.next == c.key + 1, c.restarts) << c.key;
    EXPECT_EQ(r.dropped, c.restarts ? 0u : 1u) << c.key;
  }
  StreamReceiver r = at(30);
  // All four lie ahead of 30 and are parked.
  for (std::uint64_t s : {41, 45, 47, 48}) accept_piece(r, piece(s));
  std::uint64_t before = r.dropped;
  accept_piece(r, piece(40, true));
  EXPECT_EQ(ready_seqs(r), (std::vector<std::uint64_t>{40, 41}));
  // Key 40 drops 47 and 48, which are seven or more ahead, and releases 41; 45 still waits because
  // 42 is missing.
  EXPECT_EQ(waiting_seqs(r), (std::vector<std::uint64_t>{45}));
  EXPECT_EQ(r.dropped, before + 2);
}

TEST(Receiver, AFullReadyQueueRestartsAtTheNextKeyframe) {
  StreamReceiver r = at(10, 2);
  accept_piece(r, piece(10));
  accept_piece(r, piece(11));
  accept_piece(r, piece(12));
  EXPECT_TRUE(r.ready.empty());
  // The two ready pieces and the refused 12 are all counted.
  EXPECT_EQ(r.dropped, 3u);
  EXPECT_TRUE(r.want_keyframe);
  EXPECT_FALSE(r.next);
}

TEST(Receiver, ResetAndWantKeyframe) {
  StreamReceiver r = at(10);
  accept_piece(r, piece(10));
  accept_piece(r, piece(12));
  reset_receiver(r);
  // One ready and one parked piece were thrown away, yet a reset does not count them.
  EXPECT_EQ(r.dropped, 0u);
  EXPECT_TRUE(r.ready.empty() && r.waiting.empty());
  StreamReceiver w = at(10);
  accept_piece(w, piece(10));
  accept_piece(w, piece(12));
  want_keyframe(w);
  // The same two pieces do count when a keyframe is wanted.
  EXPECT_EQ(w.dropped, 2u);
  EXPECT_TRUE(w.want_keyframe);
}

}  // namespace
}  // namespace sk::video
