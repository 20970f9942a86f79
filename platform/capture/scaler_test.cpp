/*
 * Pins two things with tiny pictures: how turn_picture orders pixels for each rotation code, and
 * which NV12 values VideoScaler yields for solid colours at an unchanged size, with a too-short
 * input refused.
 */
#include "platform/capture/scaler.h"

#include <gtest/gtest.h>

#include "platform/capture/source.h"

namespace sk::capture {
namespace {

TEST(TurnPicture, QuarterHalfAndThreeQuarterTurns) {
  const std::vector<std::uint8_t> ab{'A', 'A', 'A', 'A', 'B', 'B', 'B', 'B'};  // 2 x 1: A, B
  // Reduces a picture to the first byte of each four-byte pixel, so the pixel order reads as text.
  auto firsts = [](const std::vector<std::uint8_t>& p) {
    std::string s;
    for (std::size_t i = 0; i < p.size(); i += 4) s.push_back(char(p[i]));
    return s;
  };
  EXPECT_EQ(firsts(turn_picture(0, ab, 2, 1)), "AB");
  EXPECT_EQ(firsts(turn_picture(1, ab, 2, 1)), "BA");  // 1 x 2, B above A
  EXPECT_EQ(firsts(turn_picture(3, ab, 2, 1)), "AB");  // 1 x 2, A above B
  EXPECT_EQ(firsts(turn_picture(2, ab, 2, 1)), "BA");
}

TEST(VideoScaler, FullRangeBgraToLimitedBt709Nv12) {
  struct Case {
    std::uint8_t b, g, r;
    int y, u, v;
  };
  // Red, for example: Y is 16 + 219 x 0.2126, about 63, and V reaches its limit of 240.
  const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},
                        {0, 0, 255, 63, 102, 240},     {0, 255, 0, 173, 42, 26},
                        {255, 0, 0, 32, 240, 118}};
  for (const Case& c : cases) {
    auto s = VideoScaler::make(64, 32, 0, 64, 32);
    ASSERT_TRUE(s.ok());
    std::vector<std::uint8_t> bgra(64 * 32 * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      bgra[i] = c.b;
      bgra[i + 1] = c.g;
      bgra[i + 2] = c.r;
      bgra[i + 3] = 255;
    }
    auto nv12 = s->scale(bgra, 64 * 4);
    ASSERT_TRUE(nv12.ok());
    ASSERT_EQ(nv12->size(), 64u * 32 * 3 / 2);
    EXPECT_NEAR((*nv12)[64 * 16 + 10], c.y, 2) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    // Chroma follows the 64 x 32 luma bytes in rows of 64; an even column holds U, the next V.
    EXPECT_NEAR((*nv12)[64 * 32 + 64 * 8 + 10], c.u, 2);
    EXPECT_NEAR((*nv12)[64 * 32 + 64 * 8 + 11], c.v, 2);
  }
  // A picture shorter than its rows promise is refused, not read past.
  auto s = VideoScaler::make(64, 32, 0, 32, 16);
  // Ten rows where 32 were promised.
  std::vector<std::uint8_t> short_one(64 * 4 * 10);
  EXPECT_FALSE(s->scale(short_one, 64 * 4).ok());
}

}  // namespace
}  // namespace sk::capture
