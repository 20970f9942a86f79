#include "core/clipboard/png.h"

#include <gtest/gtest.h>

#include "core/clipboard/png_testing.h"

namespace sk::clipboard {
namespace {
using test_png::encode;
using test_png::header_only;

TEST(Png, DecodesEveryColourTypeToRgba) {
  for (std::uint32_t format : {std::uint32_t(PNG_FORMAT_RGBA), std::uint32_t(PNG_FORMAT_RGB),
                               std::uint32_t(PNG_FORMAT_GRAY), std::uint32_t(PNG_FORMAT_GA)}) {
    auto bytes = encode(5, 3, format);
    auto img = decode_png_rgba(bytes);
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_EQ(img->width, 5u);
    EXPECT_EQ(img->height, 3u);
    ASSERT_EQ(img->rgba.size(), 5u * 3 * 4);
    EXPECT_EQ(img->rgba[0], 0x40) << format;
    EXPECT_EQ(img->rgba[3], (format & PNG_FORMAT_FLAG_ALPHA) ? 0x40 : 0xff) << format;
    EXPECT_EQ(read_png_size(bytes), (std::pair<std::uint32_t, std::uint32_t>{5, 3}));
  }
}

TEST(Png, BadInputIsAnErrorNeverACrash) {
  auto good = encode(20, 20, PNG_FORMAT_RGBA);
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
  std::vector<std::uint8_t> corrupt = good;
  corrupt[good.size() / 2] ^= 0xff;
  std::vector<std::uint8_t> not_png = {'h', 'e', 'l', 'l', 'o'};
  for (const auto* b : {&truncated, &corrupt, &not_png, &good}) {
    if (b == &good) continue;
    auto img = decode_png_rgba(*b);
    EXPECT_FALSE(img);
  }
  EXPECT_EQ(decode_png_rgba(not_png).error().to_string().rfind("reading PNG header: ", 0), 0u);
  EXPECT_FALSE(decode_png_rgba(truncated).error().to_string().empty());
  EXPECT_FALSE(read_png_size(not_png));
  EXPECT_FALSE(read_png_size({}));
}

TEST(Png, LimitsRefuseFromTheHeader) {
  auto huge = header_only(100000, 100000);
  EXPECT_EQ(read_png_size(huge), (std::pair<std::uint32_t, std::uint32_t>{100000, 100000}));
  auto img = decode_png_rgba(huge);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().to_string(), "bitmap is 100000x100000, past the 32000000 pixel limit");
  // Side limits stop libpng itself at the header.
  auto wide = decode_png_rgba(encode(257, 10, PNG_FORMAT_RGBA), {256, 256});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().to_string().rfind("reading PNG header: ", 0), 0u);
  EXPECT_TRUE(decode_png_rgba(encode(256, 256, PNG_FORMAT_RGBA), {256, 256}));
  // 32,000,000 pixels exactly passes the size check (and then finds no data).
  auto edge = decode_png_rgba(header_only(32000, 1000));
  ASSERT_FALSE(edge);
  EXPECT_EQ(edge.error().to_string().rfind("decoding PNG: ", 0), 0u);
}

// A 2x1 palette picture, its second colour half transparent when asked.
std::vector<std::uint8_t> palette_png(bool with_trns) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color colours[2] = {{10, 20, 30}, {200, 100, 50}};
  png_set_PLTE(png, info, colours, 2);
  png_byte alpha[2] = {255, 128};
  if (with_trns) png_set_tRNS(png, info, alpha, 2, nullptr);
  png_write_info(png, info);
  png_byte row[2] = {0, 1};
  png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(Png, PalettesAndSixteenBitsBecomeEightBitRgba) {
  for (bool trns : {false, true}) {
    auto img = decode_png_rgba(palette_png(trns));
    ASSERT_TRUE(img) << img.error().to_string();
    EXPECT_EQ(img->rgba, (std::vector<std::uint8_t>{10, 20, 30, 255, 200, 100, 50, std::uint8_t(trns ? 128 : 255)}));
  }
  auto deep = decode_png_rgba(encode(4, 4, PNG_FORMAT_LINEAR_RGB_ALPHA, 0xff));
  ASSERT_TRUE(deep) << deep.error().to_string();
  EXPECT_EQ(deep->rgba.size(), 4u * 4 * 4);
  EXPECT_EQ(deep->rgba[3], 0xff);
}

TEST(Png, EncodesWhatItDecodes) {
  std::vector<std::uint8_t> rgba(31 * 17 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 13 ^ (i >> 5));
  auto png = encode_png_rgba(31, 17, rgba);
  ASSERT_TRUE(png) << png.error().to_string();
  EXPECT_EQ(read_png_size(*png), (std::pair<std::uint32_t, std::uint32_t>{31, 17}));
  auto back = decode_png_rgba(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rgba, rgba);
  auto short_buffer = encode_png_rgba(31, 17, std::span(rgba).first(10));
  ASSERT_FALSE(short_buffer);
  EXPECT_EQ(short_buffer.error().to_string(), "writing PNG header: bitmap is 10 bytes, expected 2108");
}

}  // namespace
}  // namespace sk::clipboard
