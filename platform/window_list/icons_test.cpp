#include "platform/window_list/icons.h"

#include <array>

#include <gtest/gtest.h>

#include "core/clipboard/png.h"

namespace sk::window_list {
namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), px.begin(), px.end());
  return out;
}

TEST(WindowIcons, IconsAreStoredOnceByDigest) {
  IconStore store;
  const auto px = solid(32, 16, {200, 10, 10, 255});
  const auto id = icon_picture(32, 16, px, store);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 64u);
  EXPECT_EQ(icon_picture(32, 16, px, store), id);
  ASSERT_EQ(store.icons.size(), 1u);
  EXPECT_EQ(store.total, store.icons[0].second.size());
  // Centred: a 64 x 32 picture on the canvas, transparent above and below.
  auto image = clipboard::decode_png_rgba(store.icons[0].second);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->rgba[(5 * 64 + 10) * 4 + 3], 0);
  EXPECT_EQ(image->rgba[(32 * 64 + 10) * 4 + 0], 200);
  EXPECT_EQ(image->rgba[(32 * 64 + 10) * 4 + 3], 255);
}

TEST(WindowIcons, AbsurdIconsAreRefused) {
  IconStore store;
  EXPECT_FALSE(icon_picture(0, 10, {}, store));
  EXPECT_FALSE(icon_picture(4097, 1, solid(4097, 1, {1, 1, 1, 255}), store));
  EXPECT_FALSE(icon_picture(2, 2, solid(2, 1, {1, 1, 1, 255}), store));  // too few bytes
  EXPECT_FALSE(icon_picture(8, 8, solid(8, 8, {9, 9, 9, 0}), store));  // all transparent
  store.total = kMostStoreBytes - 10;  // no room left
  EXPECT_FALSE(icon_picture(8, 8, solid(8, 8, {9, 9, 9, 255}), store));
  EXPECT_TRUE(store.icons.empty());
}

}  // namespace
}  // namespace sk::window_list
