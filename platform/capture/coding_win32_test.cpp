#include <gtest/gtest.h>

#include "platform/capture/encoders.h"
#include "platform/capture/scaler.h"
#include "platform/decode/decode.h"

namespace sk::capture {
namespace {

// Until Media Foundation is carried, every coding step says so instead of doing nothing.
TEST(CodingOnWindows, EveryStepAnswersThatItIsNotAvailableYet) {
  const std::string coding = "H.264 coding is not available in this Windows build yet";
  auto encoder = open_encoder({1280, 720, 30, 4'000'000}, encoder_candidates());
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().to_string(), coding);
  auto scaler = VideoScaler::make(1920, 1080, 0, 1280, 720);
  ASSERT_FALSE(scaler);
  EXPECT_EQ(scaler.error().to_string(), coding);

  for (const bool hevc : {false, true}) {
    auto d = decode::open_transform(1280, 720, false, hevc);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().to_string(), std::string(hevc ? "H.265" : "H.264") +
                                         " decoding is not available in this Windows build yet");
  }
  auto chosen = decode::choose_decoder(1280, 720, "h264");
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().to_string(), "H.264 decoding is not available in this Windows build yet");
}

}  // namespace
}  // namespace sk::capture
