/*
 * Covers start rates, route caps, stream numbers and the frame queue. The stream counters live as
 * long as the process, so these tests use watcher names of their own to get predictable first
 * numbers. The queue tests build small frames that carry only flags and a number, then follow the
 * queue's contents and its drop count step by step.
 */
#include "core/video/outgoing.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace sk::video {
namespace {

TEST(StartBitRate, FollowsThePlanWithinTheRouteAndCodec) {
  struct Case {
    MirrorPlan plan;
    const char* codec;
    StreamRoute route;
    std::uint32_t want;
  };
  // The "hevc" rate on the direct route is 4,354,560 x 0.65 = 2,830,464. The 640 x 360 plan
  // estimates 241,920 and is raised to the floor of its route. On the public relay 1,200,000 x
  // 0.65 gives 780,000. The row with the huge sides would overflow in integer arithmetic.
  const Case cases[] = {
      {{1920, 1080, 30, 100}, "h264", StreamRoute::Direct, 4'354'560},
      {{1920, 1080, 30, 100}, "hevc", StreamRoute::Direct, 2'830'464},
      {{1280, 720, 15, 100}, "h264", StreamRoute::PublicRelay, 967'680},
      {{640, 360, 15, 100}, "h264", StreamRoute::Direct, 1'000'000},
      {{640, 360, 15, 100}, "hevc", StreamRoute::Direct, 1'000'000},   // never below the floor
      {{640, 360, 15, 100}, "h264", StreamRoute::OwnRelay, 300'000},
      {{3840, 2160, 60, 400}, "h264", StreamRoute::OwnRelay, 4'400'000},
      {{3840, 2160, 60, 400}, "hevc", StreamRoute::PublicRelay, 780'000},
      {{4294967294, 4294967294, 60, 400}, "h264", StreamRoute::Direct, 20'000'000},
      {{0, 0, 0, 0}, "h264", StreamRoute::Direct, 1'000'000},
      {{1920, 1080, 30, 100}, "HEVC", StreamRoute::Direct, 4'354'560},  // names compare exactly
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_bit_rate(c.plan, c.codec, c.route), c.want) << c.plan.width << "x" << c.plan.height << " " << c.codec;
  // The default a capture starts its encoder at is the direct h264 rate.
  EXPECT_EQ(start_bit_rate({1920, 1080, 30, 100}, "h264", StreamRoute::Direct), plan_bit_rate({1920, 1080, 30, 100}));
}

TEST(RouteCaps, LongAndShortSidesAndFrameRate) {
  EXPECT_TRUE(fits_route_caps({3840, 2160, 60, 100}, StreamRoute::Direct));
  EXPECT_TRUE(fits_route_caps({1920, 1080, 30, 100}, StreamRoute::OwnRelay));
  // A portrait picture is measured by its long and short sides, so it fits like the landscape one.
  EXPECT_TRUE(fits_route_caps({1080, 1920, 30, 100}, StreamRoute::OwnRelay));
  EXPECT_FALSE(fits_route_caps({1920, 1080, 31, 100}, StreamRoute::OwnRelay));
  // The rate is within the cap of 15 here, so the size alone refuses it.
  EXPECT_FALSE(fits_route_caps({1920, 1080, 15, 100}, StreamRoute::PublicRelay));
  EXPECT_TRUE(fits_route_caps({1280, 720, 15, 100}, StreamRoute::PublicRelay));
  // The size fits exactly here, so the frame rate alone refuses it.
  EXPECT_FALSE(fits_route_caps({1280, 720, 30, 100}, StreamRoute::PublicRelay));
}

TEST(StreamNumbers, EachStartIsSixteenMoreForThePair) {
  auto a = next_stream_number("numbers-w", 0);
  auto b = next_stream_number("numbers-w", 0);
  auto other = next_stream_number("numbers-w", 1);
  EXPECT_EQ(b.value, a.value + 16);
  // Screen 1 of the same watcher has a counter of its own, which starts at 0 and hands out 16
  // first.
  EXPECT_EQ(other.value, 16u);
  // Compares the pointers: both streams hold the very same counter, which is how the older one can
  // notice the newer.
  EXPECT_EQ(a.counter, b.counter);
  EXPECT_NE(a.counter, other.counter);
  EXPECT_EQ(a.counter->load(), b.value) << "the counter holds the latest number handed out";
}

TEST(StreamNumbers, StartsAtOnceGetDifferentNumbers) {
  constexpr int kThreads = 4, kEach = 200;
  // Sized before the threads start, and each thread appends only to its own list, so the test
  // needs no lock.
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(next_stream_number("numbers-at-once", 7).value);
    });
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // A set drops duplicates, so 800 entries mean that no number was handed out twice.
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 16u);
  // With 800 different multiples of 16, a lowest of 16 and a highest of 12,800 leave no gaps.
  EXPECT_EQ(*all.rbegin(), 16u * kThreads * kEach);
}

// The data stays empty, because the queue looks only at the two flags.
OutFrame frame(std::uint32_t n, bool key, bool discardable = false) {
  auto f = std::make_shared<EncodedFrame>();
  f->keyframe = key;
  f->droppable = discardable;
  return OutFrame{f, n};
}

// Lists the queued frame numbers from front to back, so a check covers both content and order.
std::vector<std::uint32_t> numbers(const FrameQueue& q) {
  std::vector<std::uint32_t> out;
  for (const auto& f : q.frames) out.push_back(f.number);
  return out;
}

TEST(PushFrame, TheQueueKeepsAtMostTwoAndStartsAtKeyframes) {
  FrameQueue q;
  EXPECT_FALSE(stats::push_frame(q, frame(1, false))) << "a new queue waits for a keyframe";
  EXPECT_EQ(q.dropped, 1u);
  q.keyframe_asked = true;
  EXPECT_TRUE(stats::push_frame(q, frame(2, true)));
  EXPECT_FALSE(q.waiting_for_keyframe);
  EXPECT_FALSE(q.keyframe_asked);
  EXPECT_TRUE(stats::push_frame(q, frame(3, false, true)));
  // Full: the discardable one queued makes room.
  EXPECT_TRUE(stats::push_frame(q, frame(4, false)));
  // Frame 3 was discardable and made way for frame 4; with the refused frame 1 that makes two
  // drops.
  EXPECT_EQ(numbers(q), (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(q.dropped, 2u);
  // Full of needed frames: a discardable newcomer goes.
  EXPECT_FALSE(stats::push_frame(q, frame(5, false, true)));
  EXPECT_EQ(q.dropped, 3u);
  EXPECT_EQ(numbers(q), (std::vector<std::uint32_t>{2, 4}));
  // A needed one empties the queue and waits for the next keyframe.
  q.keyframe_asked = true;
  // Neither the queued frames 2 and 4 nor the newcomer can be spared, so all three are lost and
  // the count goes from 3 to 6.
  EXPECT_FALSE(stats::push_frame(q, frame(6, false)));
  EXPECT_TRUE(q.frames.empty());
  EXPECT_TRUE(q.waiting_for_keyframe);
  EXPECT_FALSE(q.keyframe_asked);
  EXPECT_EQ(q.dropped, 6u);
  // A keyframe takes the place of what is queued.
  EXPECT_TRUE(stats::push_frame(q, frame(7, true)));
  EXPECT_TRUE(stats::push_frame(q, frame(8, false)));
  EXPECT_TRUE(stats::push_frame(q, frame(9, true)));
  EXPECT_EQ(numbers(q), (std::vector<std::uint32_t>{9}));
  // Frame 7 found an empty queue and cost nothing; frame 9 pushed out 7 and 8.
  EXPECT_EQ(q.dropped, 8u);
}

TEST(PushFrame, AFullQueueLosesOnlyItsOldestDiscardableFrame) {
  FrameQueue q;
  // Room for four lets needed frames queue up behind the discardable one, so the erase happens in
  // the middle.
  q.max_len = 4;
  ASSERT_TRUE(stats::push_frame(q, frame(1, true)));
  ASSERT_TRUE(stats::push_frame(q, frame(2, false, true)));
  ASSERT_TRUE(stats::push_frame(q, frame(3, false)));
  ASSERT_TRUE(stats::push_frame(q, frame(4, false)));
  EXPECT_TRUE(stats::push_frame(q, frame(5, false)));
  // Frame 2 is gone although it was not at the front, and the others keep their order.
  EXPECT_EQ(numbers(q), (std::vector<std::uint32_t>{1, 3, 4, 5}));
  EXPECT_EQ(q.dropped, 1u);
}

}  // namespace
}  // namespace sk::video
