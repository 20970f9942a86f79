/*
 * Checks pixel conversion, plane packing and worker planning against fixed numbers, then uses
 * results already computed one way as the reference for another. convert_chunk run over a whole 33
 * x 301 picture gives the bytes wanted from convert_parallel, and convert_parallel on a packed
 * picture gives the bytes wanted for decoder planes with padded rows. The odd sizes matter
 * throughout: they leave a last column and a last row that own only part of a 2 x 2 chroma block.
 */
#include "platform/picture/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

namespace sk::picture {
namespace {

// Converts a 1 x 1 picture, which still needs one full U, V pair. The bytes come back as ints so
// that a failed comparison prints numbers rather than characters.
std::array<int, 4> one_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const std::vector<std::uint8_t> luma{y}, chroma{u, v};
  std::vector<std::uint8_t> out(4);
  convert_chunk(luma, chroma, 1, 0, out);
  return {out[0], out[1], out[2], out[3]};
}

TEST(ConvertChunk, Bt709LimitedRangeToTheByte) {
  struct Case {
    std::uint8_t y, u, v;
    std::array<int, 4> rgba;
  };
  // In limited range luma 16 is black, 235 is white and chroma 128 is neutral, so the first three
  // cases are greys: luma 128 gives (128 - 16) x 255 / 219 = 130.4, hence 130. The coloured cases
  // drive channels to 0 or 255 or close to them, where a slip in clamping or rounding shows.
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0, 255}},     {235, 128, 128, {255, 255, 255, 255}},
      {128, 128, 128, {130, 130, 130, 255}}, {63, 102, 240, {255, 1, 0, 255}},
      {173, 42, 26, {0, 255, 1, 255}},    {32, 240, 118, {1, 0, 255, 255}},
      {81, 90, 240, {255, 24, 0, 255}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(one_pixel(c.y, c.u, c.v), c.rgba) << int(c.y) << " " << int(c.u) << " " << int(c.v);
}

TEST(ConvertChunk, OddSizesShareTheLastPairAndRow) {
  // 3 x 3: two chroma rows of two pairs; pixel 2 of every row uses pair 1, row 2 chroma row 1.
  const std::vector<std::uint8_t> luma(9, 16);
  // Chroma row 0 holds the pairs (128, 128) and (128, 240), row 1 holds (128, 128) and (240, 128),
  // so picking the wrong pair or row changes the colour.
  const std::vector<std::uint8_t> chroma{128, 128, 128, 240, 128, 128, 240, 128};
  // An RGBA row takes 3 x 4 = 12 bytes, so offset 8 is the red of pixel 2 and offset 10 its blue.
  // The 3 extra bytes make the chunk end partway into a fourth row.
  std::vector<std::uint8_t> out(3 * 3 * 4 + 3, 7);
  convert_chunk(luma, chroma, 3, 0, out);
  EXPECT_EQ(out[0 * 12 + 8], 201);  // row 0, pixel 2: pair 1 has V 240, red
  EXPECT_EQ(out[1 * 12 + 8], 201);  // row 1 shares chroma row 0
  EXPECT_EQ(out[2 * 12 + 8], 0);    // row 2 uses chroma row 1: pair 1 has U 240, blue
  EXPECT_EQ(out[2 * 12 + 10], 237);
  EXPECT_EQ(out[2 * 12 + 0], 0);
  EXPECT_EQ(out[36], 7);  // bytes after the last whole row untouched
}

TEST(ConvertChunk, ShortPlanesWriteNothingPastThem) {
  // At width 2 the luma covers 4 / 2 = 2 rows, and the single chroma pair serves the same two. Row
  // 2 starts at byte 2 x 8 = 16, the first one that has to keep its 9.
  const std::vector<std::uint8_t> luma(4, 16), chroma(2, 128);
  std::vector<std::uint8_t> out(2 * 4 * 4, 9);
  convert_chunk(luma, chroma, 2, 0, out);  // asks for 4 rows, the planes hold 2
  EXPECT_EQ(out[2 * 8], 9);
}

TEST(PackNv12, ChecksSizesAndPacksThePlanes) {
  // The buffer has 1088 luma rows and 544 chroma rows of 2048 bytes.
  std::vector<std::uint8_t> buf(2048 * 1632);
  // 2048 x 7 is a multiple of 256, so without the added row number each row would hold the same
  // bytes and a copy from the wrong row would pass.
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = std::uint8_t(i * 7 + i / 2048);
  auto p = pack_nv12(buf, 2048, 1088, 1920, 1080);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->luma.size(), 1920u * 1080);
  EXPECT_EQ(p->chroma.size(), 1920u * 540);
  EXPECT_EQ(p->luma[1920 * 5 + 3], buf[2048 * 5 + 3]);
  EXPECT_EQ(p->chroma[1920 * 2 + 1], buf[2048 * (1088 + 2) + 1]);

  struct Bad {
    std::size_t pitch, rows, len;
    std::uint32_t w, h;
    const char* text;
  };
  // Each case breaks one rule. Width 1921 needs 961 chroma pairs, or 1922 bytes, so a pitch of
  // 1921 fits the luma but not the chroma. In the last case the final chroma row is row 1088 + 539
  // = 1627 and has 1919 of its 1920 bytes.
  const Bad bad[] = {
      {2048, 1088, 2048 * 1632, 0, 1080, "a decoded picture is empty"},
      {1919, 1088, 2048 * 1632, 1920, 1080, "a decoded row is narrower than the picture"},
      {1921, 1088, 2048 * 1632, 1921, 1080, "a decoded row is narrower than the picture"},
      {2048, 1079, 2048 * 1632, 1920, 1080, "a decoded picture is shorter than the stream promised"},
      {2048, 1088, 2048 * 1627 + 1919, 1920, 1080,
       "a decoded picture is shorter than the stream promised"},
  };
  for (const Bad& b : bad) {
    auto r = pack_nv12(std::span(buf).first(b.len), b.pitch, b.rows, b.w, b.h);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), b.text);
  }
  // Ending right after the last pair is enough.
  EXPECT_TRUE(pack_nv12(std::span(buf).first(2048 * 1627 + 1920), 2048, 1088, 1920, 1080).ok());
}

TEST(PlanWorkers, AtMostEightAndOnePerBlockOf64Rows) {
  struct Case {
    std::uint32_t h, p, workers, rows;
  };
  // A started block of 64 rows counts: 100 rows make two blocks, so two workers of 50 rows. 1080
  // rows make 17 blocks, cut to 8 workers of 135 rows. Zero processors still gives one worker.
  const Case cases[] = {{1080, 16, 8, 135}, {100, 16, 2, 50}, {70, 2, 2, 35},
                        {64, 16, 1, 64},    {1080, 1, 1, 1080}, {1080, 0, 1, 1080}};
  for (const Case& c : cases) {
    const WorkerPlan w = plan_workers(c.h, c.p);
    EXPECT_EQ(w.workers, c.workers) << c.h << " on " << c.p;
    EXPECT_EQ(w.rows_per_chunk, c.rows) << c.h << " on " << c.p;
  }
}

TEST(ConvertParallel, EachKindOfPicture) {
  video::RgbaPicture rgba{{1, 2, 3, 4}, 1, 1};
  const video::DecodedPicture as_rgba = rgba;
  // A borrowed result points into as_rgba, so that picture has to outlive b.
  const PictureBytes b = convert_parallel(as_rgba);
  EXPECT_TRUE(b.borrowed());
  EXPECT_EQ(b.bytes().data(), std::get<video::RgbaPicture>(as_rgba).rgba.data());
  EXPECT_TRUE(convert_parallel(video::DecodedPicture{video::SharedPicture{}}).bytes().empty());

  // A tall picture goes through the workers and matches the one-thread result.
  video::MemoryPicture m;
  m.width = 33;
  m.height = 301;
  m.luma.resize(33 * 301);
  // 33 pixels need 17 pairs, or 34 bytes, and 301 rows need 151 chroma rows.
  m.chroma.resize(34 * 151);
  for (std::size_t i = 0; i < m.luma.size(); ++i) m.luma[i] = std::uint8_t(i * 13);
  for (std::size_t i = 0; i < m.chroma.size(); ++i) m.chroma[i] = std::uint8_t(i * 29);
  std::vector<std::uint8_t> want(33 * 301 * 4);
  convert_chunk(m.luma, m.chroma, 33, 0, want);
  // The temporary picture is gone after this statement; got can be read below because it owns its
  // bytes.
  const PictureBytes got = convert_parallel(video::DecodedPicture{m});
  EXPECT_FALSE(got.borrowed());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.bytes().begin(), got.bytes().end()));
}

// A decoder's own planes, padded rows and either chroma layout, convert to the
// same pixels as the packed copy of them.
TEST(ConvertParallel, DecoderPlanesMatchThePackedPicture) {
  const std::uint32_t w = 33, h = 301, cw = 17, ch = 151;
  video::MemoryPicture m;
  m.width = w;
  m.height = h;
  m.luma.resize(w * h);
  m.chroma.resize(2 * cw * ch);
  for (std::size_t i = 0; i < m.luma.size(); ++i) m.luma[i] = std::uint8_t(i * 13);
  for (std::size_t i = 0; i < m.chroma.size(); ++i) m.chroma[i] = std::uint8_t(i * 29);
  const PictureBytes want = convert_parallel(video::DecodedPicture{m});

  for (const bool interleaved : {true, false}) {
    // The wanted rows are 33 luma bytes and 34 interleaved or 17 separate chroma bytes. The rest
    // of each row stays 0xEE, so reading by width instead of stride brings padding into the
    // picture.
    const std::size_t ys = 48, cs = interleaved ? 40 : 24;  // rows wider than the picture
    auto planes = std::make_shared<std::vector<std::vector<std::uint8_t>>>(3);
    (*planes)[0].assign(ys * h, 0xEE);
    (*planes)[1].assign(cs * ch, 0xEE);
    (*planes)[2].assign(cs * ch, 0xEE);
    for (std::size_t r = 0; r < h; ++r)
      std::copy_n(m.luma.begin() + std::ptrdiff_t(r * w), w, (*planes)[0].begin() + std::ptrdiff_t(r * ys));
    for (std::size_t r = 0; r < ch; ++r)
      for (std::size_t j = 0; j < cw; ++j) {
        const std::uint8_t u = m.chroma[r * 2 * cw + 2 * j], v = m.chroma[r * 2 * cw + 2 * j + 1];
        if (interleaved) {
          (*planes)[1][r * cs + 2 * j] = u;
          (*planes)[1][r * cs + 2 * j + 1] = v;
        } else {
          (*planes)[1][r * cs + j] = u;
          (*planes)[2][r * cs + j] = v;
        }
      }
    video::FramePicture f;
    // The plane pointers lead into these vectors, so the vectors must not be resized from here on.
    f.keep_alive = planes;
    f.planes = {(*planes)[0].data(), (*planes)[1].data(), (*planes)[2].data()};
    f.strides = {ys, cs, cs};
    f.interleaved = interleaved;
    f.width = w;
    f.height = h;
    const PictureBytes got = convert_parallel(video::DecodedPicture{f});
    EXPECT_FALSE(got.borrowed());
    EXPECT_TRUE(std::ranges::equal(got.bytes(), want.bytes())) << (interleaved ? "NV12" : "I420");
  }
}

}  // namespace
}  // namespace sk::picture
