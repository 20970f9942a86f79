#include "platform/windows/shell/window_list.h"

#include <gtest/gtest.h>

#include "core/clipboard/png.h"
#include "platform/windows/base/win32_values.h"

namespace sk::windows::window_list {
namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), px.begin(), px.end());
  return out;
}

TEST(WindowList, SkipRules) {
  const WindowFacts listed{true, false, 0, false, 5};
  struct Case {
    WindowFacts w;
    bool skip;
  } cases[] = {
      {listed, false},
      {{false, false, 0, false, 5}, true},
      {{true, true, 0, false, 5}, true},
      {{true, false, win32::kWsExToolWindow, false, 5}, true},
      {{true, false, win32::kWsExNoActivate, false, 5}, true},
      {{true, false, win32::kWsExToolWindow | win32::kWsExAppWindow, false, 5}, false},
      {{true, false, 0, true, 5}, true},
      {{true, false, 0, false, 0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(skip_window(c.w), c.skip);
  EXPECT_TRUE(is_frame_host(R"(C:\Windows\System32\ApplicationFrameHost.EXE)"));
  EXPECT_FALSE(is_frame_host(R"(C:\x\notapplicationframehost.exe)"));
}

TEST(WindowList, EntryNames) {
  struct Case {
    const char* path;
    const char* description;
    const char* title;
    EntryNames want;
  } cases[] = {
      {R"(C:\Program Files\Ed\ed.exe)", "  Text Editor \t", "notes.txt", {"Text Editor", "notes.txt"}},
      {R"(C:\Tools\my.tool.exe)", "", "Main", {"my.tool", "Main"}},
      {"", "", "Untitled", {"", "Untitled"}},
      {R"(C:\Windows\System32\ApplicationFrameHost.exe)", "Application Frame Host", "Calculator", {"Calculator", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_names(c.path, c.description, c.title), c.want) << c.path;
}

TEST(WindowList, IconsAreStoredOnceByDigest) {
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

TEST(WindowList, AbsurdIconsAreRefused) {
  IconStore store;
  EXPECT_FALSE(icon_picture(0, 10, {}, store));
  EXPECT_FALSE(icon_picture(4097, 1, solid(4097, 1, {1, 1, 1, 255}), store));
  EXPECT_FALSE(icon_picture(2, 2, solid(2, 1, {1, 1, 1, 255}), store));  // too few bytes
  EXPECT_FALSE(icon_picture(8, 8, solid(8, 8, {9, 9, 9, 0}), store));  // all transparent
  store.total = kMostStoreBytes - 10;  // no room left
  EXPECT_FALSE(icon_picture(8, 8, solid(8, 8, {9, 9, 9, 255}), store));
  EXPECT_TRUE(store.icons.empty());
}

TEST(WindowList, DrawnIconsBecomeStraightRgba) {
  // No alpha anywhere: black stays transparent, the rest turns opaque.
  auto px = straight_rgba_of_drawn(std::vector<std::uint8_t>{0, 0, 0, 0, 10, 20, 30, 0});
  EXPECT_EQ(px, (std::vector<std::uint8_t>{0, 0, 0, 0, 30, 20, 10, 255}));
  // Premultiplied half alpha: channels doubled back, red and blue swapped.
  px = straight_rgba_of_drawn(std::vector<std::uint8_t>{50, 64, 100, 128});
  EXPECT_EQ(px, (std::vector<std::uint8_t>{199, 128, 100, 128}));
}

}  // namespace
}  // namespace sk::windows::window_list
