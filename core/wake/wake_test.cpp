#include "core/wake/wake.h"

#include <gtest/gtest.h>

namespace sk::wake {
namespace {

TEST(DueForWake, OncePerFiveSecondsPerComputer) {
  WakeLimiter l;
  EXPECT_TRUE(due_for_wake(l, "a", 1'000));
  EXPECT_FALSE(due_for_wake(l, "a", 5'999));
  EXPECT_TRUE(due_for_wake(l, "b", 5'999));
  EXPECT_TRUE(due_for_wake(l, "a", 6'000));
  // A clock that went back does not make a wake due early.
  EXPECT_FALSE(due_for_wake(l, "a", 10));
}

}  // namespace
}  // namespace sk::wake
