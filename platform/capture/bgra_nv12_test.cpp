/*
 * Checks the integer BGRA to NV12 conversion against a floating-point model, then uses one
 * whole-picture pass of it as the yardstick for VideoScaler's direct path. The last test covers
 * RowWorkers by itself, counting how often each part runs. Noise comes from fixed seeds, so a
 * failing index can be reproduced.
 */
#include "platform/capture/bgra_nv12.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/capture/row_workers.h"
#include "platform/capture/scaler.h"

namespace sk::capture {
namespace {

// BT.709 limited range in plain floating point, chroma from each 2 x 2 block's mean.
struct Reference {
  // y has one value per pixel; uv has w values per pair of rows, U and V alternating as in the
  // NV12 chroma plane.
  std::vector<double> y, uv;
};
Reference reference(const std::vector<std::uint8_t>& bgra, std::size_t stride, std::uint32_t w, std::uint32_t h) {
  Reference out{std::vector<double>(std::size_t(w) * h), std::vector<double>(std::size_t(w) * h / 2)};
  // The channel index follows the byte order of BGRA: 0 is blue, 1 green, 2 red.
  auto px = [&](std::uint32_t x, std::uint32_t y, int c) { return double(bgra[y * stride + 4 * x + std::size_t(c)]); };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out.y[y * w + x] = 16 + 219.0 / 255 * (0.2126 * px(x, y, 2) + 0.7152 * px(x, y, 1) + 0.0722 * px(x, y, 0));
  for (std::uint32_t y = 0; y < h / 2; ++y)
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      double r = 0, g = 0, b = 0;
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          r += px(2 * x + dx, 2 * y + dy, 2) / 4;
          g += px(2 * x + dx, 2 * y + dy, 1) / 4;
          b += px(2 * x + dx, 2 * y + dy, 0) / 4;
        }
      // The divisors bring each colour difference to the range -0.5 to 0.5: 1.8556 is 2 x (1 -
      // 0.0722) for blue, 1.5748 is 2 x (1 - 0.2126) for red.
      out.uv[y * w + 2 * x] = 128 + 224.0 / 255 * (-0.2126 * r - 0.7152 * g + 0.9278 * b) / 1.8556;
      out.uv[y * w + 2 * x + 1] = 128 + 224.0 / 255 * (0.7874 * r - 0.7152 * g - 0.0722 * b) / 1.5748;
    }
  return out;
}

std::vector<std::uint8_t> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = std::uint8_t(rng());
  return v;
}

TEST(BgraToNv12, EveryValueWithinOneOfThePlainFormula) {
  // Padded rows, and pixels of every kind: the extremes of each channel and noise.
  const std::uint32_t w = 96, h = 34;
  // 412 bytes a row where the pixels take 384, so a conversion that ignored the stride would drift
  // from the second row on.
  const std::size_t stride = w * 4 + 28;
  std::vector<std::uint8_t> bgra = noise(stride * h, 7);
  // The triples are in B, G, R order, so {255, 0, 0} is pure blue. Each fills a whole 2 x 2 block,
  // k = 2 taking columns 4 and 5 of rows 0 and 1, so that its chroma is not averaged with a
  // neighbour's.
  const std::uint8_t corners[][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
  for (std::size_t k = 0; k < std::size(corners); ++k)
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 2 * std::uint32_t(k); x < 2 * std::uint32_t(k) + 2; ++x)
        for (int c = 0; c < 3; ++c) bgra[y * stride + 4 * x + std::size_t(c)] = corners[k][c];
  std::vector<std::uint8_t> y(std::size_t(w) * h, 0), uv(std::size_t(w) * h / 2, 0);
  bgra_to_nv12_rows(bgra.data(), stride, w, 0, h / 2, {y.data(), w, uv.data(), w});
  const Reference ref = reference(bgra, stride, w, h);
  // The reference is not rounded, so a tolerance of 1 leaves room for the rounding of both the
  // weights and the result.
  for (std::size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(double(y[i]), ref.y[i], 1.0) << "luma " << i;
  for (std::size_t i = 0; i < uv.size(); ++i) ASSERT_NEAR(double(uv[i]), ref.uv[i], 1.0) << "chroma " << i;
  // Grey stays exactly neutral: no colour cast on a desktop's greys.
  std::vector<std::uint8_t> grey(stride * 2, 77);
  // The chroma weights sum to 0, so equal channels leave only the rounding term: 32768 >> 16 is 0,
  // and 128 is added.
  bgra_to_nv12_rows(grey.data(), stride, w, 0, 1, {y.data(), w, uv.data(), w});
  EXPECT_EQ(uv[0], 128);
  EXPECT_EQ(uv[1], 128);
}

TEST(BgraToNv12, TheScalerWritesTheSameWhereverItIsAsked) {
  // The scaler's bands on its workers, into its buffer and into planes with wide rows,
  // give what one pass over the whole picture gives.
  const std::uint32_t w = 64, h = 130;
  std::vector<std::uint8_t> bgra = noise(std::size_t(w) * h * 4, 11);
  // A tight NV12 picture: 64 x 130 = 8320 luma bytes, then 4160 of chroma, with no padding between
  // them.
  std::vector<std::uint8_t> whole(std::size_t(w) * h * 3 / 2);
  bgra_to_nv12_rows(bgra.data(), w * 4, w, 0, h / 2, {whole.data(), w, whole.data() + w * h, w});
  auto s = VideoScaler::make(w, h, 0, w, h);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s->converts_directly());
  auto buffered = s->scale(bgra, w * 4);
  ASSERT_TRUE(buffered.ok());
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), buffered->begin(), buffered->end()));
  // Planes with 32 spare bytes a row, filled with 9 beforehand so that a write beyond the 64
  // picture bytes shows.
  const std::size_t pitch = w + 32;
  std::vector<std::uint8_t> y(pitch * h, 9), uv(pitch * h / 2, 9);
  ASSERT_TRUE(s->convert_into(bgra, w * 4, {y.data(), pitch, uv.data(), pitch}).ok());
  for (std::uint32_t r = 0; r < h; ++r)
    ASSERT_TRUE(std::equal(y.begin() + r * pitch, y.begin() + r * pitch + w, whole.begin() + r * w)) << r;
  for (std::uint32_t r = 0; r < h / 2; ++r)
    ASSERT_TRUE(std::equal(uv.begin() + r * pitch, uv.begin() + r * pitch + w, whole.begin() + w * h + r * w)) << r;
  EXPECT_EQ(y[w], 9) << "nothing written past a row";
  // A picture shorter than its rows promise is refused, not read past.
  std::vector<std::uint8_t> short_one(std::size_t(w) * 4 * 10);
  EXPECT_FALSE(s->convert_into(short_one, w * 4, {y.data(), pitch, uv.data(), pitch}).ok());
  // Scaled or turned pictures go through the general scaler.
  EXPECT_FALSE(VideoScaler::make(w, h, 0, w / 2, h / 2)->converts_directly());
  EXPECT_FALSE(VideoScaler::make(w, h, 1, h, w)->converts_directly());
}

TEST(RowWorkers, EveryPartRunsOnceInEveryRound) {
  // The same workers serve all 250 rounds, with part counts from 1 to 13, so state left over from
  // one round would upset the next.
  RowWorkers workers(3);
  ASSERT_GE(workers.width(), 1u);
  for (unsigned parts : {1u, 2u, 4u, 7u, 13u}) {
    for (int round = 0; round < 50; ++round) {
      std::vector<int> ran(parts, 0);
      // Each part touches only its own element, so the counters need no lock. They are read right
      // after run() returns, which therefore has to wait for all parts.
      workers.run(parts, [&](unsigned p) { ++ran[p]; });
      for (unsigned p = 0; p < parts; ++p) ASSERT_EQ(ran[p], 1) << parts << " parts, part " << p;
    }
  }
}

}  // namespace
}  // namespace sk::capture
