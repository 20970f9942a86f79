#include "core/video/coding.h"

#include <gtest/gtest.h>

namespace sk::video {
namespace {

TEST(PlanBitRate, ScalesWithThePictureAndStaysInItsRange) {
  EXPECT_EQ(plan_bit_rate({1920, 1080, 30, 100}), 4354560u);
  EXPECT_EQ(plan_bit_rate({3840, 2160, 60, 100}), 20000000u);
  EXPECT_EQ(plan_bit_rate({800, 600, 10, 100}), 1000000u);
  EXPECT_EQ(plan_bit_rate({1920, 1080, 30, 50}), 2177280u);
}

}  // namespace
}  // namespace sk::video
