// The bitrate step on its own: congestion against the learnt base, decreases to the
// lowest bitrate, the gate, increases up to the ceiling and the relay step-down.

#include "core/video/bitrate.h"

#include <gtest/gtest.h>

namespace sk::video {
namespace {

RateControl open_control(std::uint32_t bitrate = 4'000'000) {
  RateControl rc;
  rc.ceiling = 8'000'000;
  rc.floor = 800'000;
  rc.bitrate = bitrate;
  rc.gate_top = 4;
  rc.gate = 4;
  return rc;
}

RateReport rtt(std::uint32_t ms) { return RateReport{ms, false, false}; }

TEST(AdaptBitrate, CongestionIsARoundTripAboveTheLearntBase) {
  struct Case {
    std::uint32_t base, r;
    bool congested;
  };
  // Threshold: the larger of 1.5 times the base and the base plus 20 ms.
  for (const Case c : {Case{20, 30, false}, Case{20, 40, false}, Case{20, 41, true}, Case{100, 150, false},
                       Case{100, 151, true}, Case{10, 30, false}, Case{10, 31, true}}) {
    RateControl rc = open_control();
    adapt_bitrate(rc, rtt(c.base));
    const std::uint32_t before = rc.bitrate;
    auto [changed, now] = adapt_bitrate(rc, rtt(c.r));
    EXPECT_EQ(now < before, c.congested) << c.base << " then " << c.r;
    if (c.congested) {
      EXPECT_TRUE(changed);
    }
  }
}

TEST(AdaptBitrate, QuietReportsRaiseByASixteenthUpToTheCeiling) {
  RateControl rc = open_control();
  EXPECT_EQ(adapt_bitrate(rc, rtt(20)), std::make_pair(false, 4'000'000u)) << "the first quiet report waits";
  EXPECT_EQ(adapt_bitrate(rc, rtt(20)), std::make_pair(true, 4'500'000u));
  EXPECT_EQ(adapt_bitrate(rc, RateReport{}), std::make_pair(false, 4'500'000u)) << "no round trip is quiet too";
  EXPECT_EQ(adapt_bitrate(rc, RateReport{}), std::make_pair(true, 5'000'000u));

  RateControl top = open_control(7'900'000);
  adapt_bitrate(top, rtt(20));
  EXPECT_EQ(adapt_bitrate(top, rtt(20)).second, 8'000'000u);
  adapt_bitrate(top, rtt(20));
  EXPECT_EQ(adapt_bitrate(top, rtt(20)), std::make_pair(false, 8'000'000u));
}

TEST(AdaptBitrate, DecreasesStopAtTheLowestBitrate) {
  RateControl rc = open_control(1'000'000);
  EXPECT_EQ(adapt_bitrate(rc, RateReport{std::nullopt, true, false}).second, 800'000u);
  RateControl two = open_control(2'000'000);
  EXPECT_EQ(adapt_bitrate(two, RateReport{std::nullopt, true, false}).second, 1'400'000u);

  // A ceiling below the floor is the lowest bitrate as well.
  RateControl low = open_control(600'000);
  low.ceiling = 500'000;
  EXPECT_EQ(adapt_bitrate(low, RateReport{std::nullopt, true, false}).second, 500'000u);
}

TEST(AdaptBitrate, TheGateHalvesAtTheBottomAndDoublesBackBeforeARise) {
  RateControl rc = open_control(800'000);
  rc.gate_top = 16;
  rc.gate = 16;
  adapt_bitrate(rc, RateReport{std::nullopt, true, false});
  EXPECT_EQ(rc.gate, 8);
  adapt_bitrate(rc, RateReport{std::nullopt, true, false});
  adapt_bitrate(rc, RateReport{std::nullopt, true, false});
  EXPECT_EQ(rc.gate, 5) << "not below the gate floor";
  // Two quiet reports double the gate (to 10, then to 16), the next pair raises.
  for (std::uint8_t want : {10, 16}) {
    adapt_bitrate(rc, RateReport{});
    EXPECT_EQ(adapt_bitrate(rc, RateReport{}).first, false);
    EXPECT_EQ(rc.gate, want);
  }
  adapt_bitrate(rc, RateReport{});
  EXPECT_EQ(adapt_bitrate(rc, RateReport{}), std::make_pair(true, 1'300'000u));
}

TEST(AdaptBitrate, AGateOfZeroStillOpens) {
  RateControl rc = open_control(1'000'000);
  rc.gate_top = 2;
  rc.gate = 0;
  for (std::uint8_t want : {1, 2}) {
    adapt_bitrate(rc, RateReport{});
    adapt_bitrate(rc, RateReport{});
    EXPECT_EQ(rc.gate, want);
  }
  adapt_bitrate(rc, RateReport{});
  EXPECT_EQ(adapt_bitrate(rc, RateReport{}), std::make_pair(true, 1'500'000u));

  RateControl closed = open_control(1'000'000);
  closed.gate_top = 0;
  closed.gate = 0;
  adapt_bitrate(closed, RateReport{});
  EXPECT_EQ(adapt_bitrate(closed, RateReport{}).second, 1'500'000u) << "a gate top of 0 is open at once";
}

TEST(AdaptBitrate, TheRelayStepDownDecreasesOnceThenNeverRises) {
  RateControl rc = open_control(4'000'000);
  RateReport relayed{20, false, true};
  EXPECT_EQ(adapt_bitrate(rc, relayed), std::make_pair(true, 2'800'000u)) << "even on a quiet path";
  EXPECT_TRUE(rc.relay_mode);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(adapt_bitrate(rc, relayed), std::make_pair(false, 2'800'000u));
  EXPECT_EQ(adapt_bitrate(rc, RateReport{20, true, true}).second, 1'960'000u) << "back off still lowers it";
  adapt_bitrate(rc, rtt(20));
  EXPECT_FALSE(rc.relay_mode);
}

TEST(AdaptBitrate, TheBaseForgetsOldWindows) {
  RateControl rc;
  rc.ceiling = rc.bitrate = 4'000'000'000u;  // far from the bottom, so every decrease shows
  rc.gate_top = rc.gate = 1;
  adapt_bitrate(rc, rtt(20));
  // The round trip rises to 100 ms for good: congested while the 20 ms window is still in view.
  for (int i = 0; i < 39; ++i) {
    const std::uint32_t before = rc.bitrate;
    adapt_bitrate(rc, rtt(100));
    ASSERT_LT(rc.bitrate, before) << "report " << i + 2;
  }
  const std::uint32_t settled = rc.bitrate;
  EXPECT_EQ(adapt_bitrate(rc, rtt(100)), std::make_pair(false, settled)) << "100 ms is the new base";
  EXPECT_GT(adapt_bitrate(rc, rtt(100)).second, settled);
}

}  // namespace
}  // namespace sk::video
