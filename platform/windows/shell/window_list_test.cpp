#include "platform/windows/shell/window_list.h"

#include <gtest/gtest.h>

#include "platform/windows/base/win32_values.h"

namespace sk::windows::window_list {
namespace {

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
