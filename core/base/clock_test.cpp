#include "core/base/clock.h"

#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(Clock, SystemClockIsAfter2020) {
  EXPECT_GT(system_clock().system_ms(), 1'577'836'800'000ULL);
  Instant a = system_clock().now();
  Instant b = system_clock().now();
  EXPECT_LE(a, b);
}

TEST(ManualClock, MovesOnlyWhenToldAndTellsListeners) {
  ManualClock clock(5000);
  Instant start = clock.now();
  int calls = 0;
  auto id = clock.add_listener([&] { ++calls; });
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(60));
  EXPECT_EQ(clock.system_ms(), 65000u);
  EXPECT_EQ(calls, 1);
  clock.remove_listener(id);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace sk
