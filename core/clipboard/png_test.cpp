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

}  // namespace
}  // namespace sk::clipboard
