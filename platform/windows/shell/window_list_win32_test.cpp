// The window list read from Win32, run under wine with a display of its own.
#include <winsock2.h>  // before windows.h, as asio needs
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/clipboard/png.h"
#include "core/util/sha256.h"
#include "platform/windows/shell/window_list_win32.h"
#include "platform/windows/windows_platform.h"

namespace sk::windows {
namespace {

// A 32 x 32 icon of one opaque colour (premultiplied BGRA), with an alpha channel.
HICON solid_icon(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = 32;
  info.bmiHeader.biHeight = -32;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) return nullptr;
  auto* p = static_cast<std::uint8_t*>(bits);
  for (int i = 0; i < 32 * 32; ++i) {
    p[i * 4] = b;
    p[i * 4 + 1] = g;
    p[i * 4 + 2] = r;
    p[i * 4 + 3] = 255;
  }
  std::vector<std::uint8_t> zeros(32 * 32 / 8, 0);
  HBITMAP mask = CreateBitmap(32, 32, 1, 1, zeros.data());
  ICONINFO parts{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&parts);
  DeleteObject(mask);
  DeleteObject(colour);
  return icon;
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkerrivaleListingProbe";
    RegisterClassW(&wc);
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) DestroyWindow(*it);
    if (icon_) DestroyIcon(icon_);
  }
  HWND make(const wchar_t* title, DWORD ex_style, bool shown, HWND owner = nullptr) {
    HWND w = CreateWindowExW(ex_style, L"SkerrivaleListingProbe", title, WS_POPUP, 10, 10, 200, 120,
                             owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (w) {
      made_.push_back(w);
      if (icon_) SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
      if (shown) ShowWindow(w, SW_SHOWNOACTIVATE);
    }
    return w;
  }
  std::vector<HWND> made_;
  HICON icon_ = nullptr;
};

TEST_F(Windows, AnIconIsDrawnAsStraightRgba) {
  icon_ = solid_icon(200, 40, 10);
  ASSERT_NE(icon_, nullptr);
  const auto picture = window_list::icon_to_bitmap(icon_);
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->size(), 64u * 64 * 4);
  const std::size_t centre = (32 * 64 + 32) * 4;
  EXPECT_EQ((std::vector<std::uint8_t>(picture->begin() + centre, picture->begin() + centre + 4)),
            (std::vector<std::uint8_t>{200, 40, 10, 255}));
  EXPECT_FALSE(window_list::icon_to_bitmap(nullptr).has_value());
}

TEST_F(Windows, ListsTitledAppWindowsWithTheirIconsAndLeavesOutTheRest) {
  icon_ = solid_icon(0, 120, 240);
  ASSERT_NE(icon_, nullptr);
  HWND shown = make(L"Skerrivale listed probe", 0, true);
  HWND second = make(L"Skerrivale second probe", 0, true);
  HWND small = make(L"Skerrivale minimised probe", 0, true);
  ASSERT_TRUE(shown && second && small);
  ShowWindow(small, SW_MINIMIZE);
  ASSERT_TRUE(make(L"Skerrivale hidden probe", 0, false));
  ASSERT_TRUE(make(L"Skerrivale tool probe", WS_EX_TOOLWINDOW, true));
  ASSERT_TRUE(make(L"Skerrivale owned probe", 0, true, shown));
  ASSERT_TRUE(make(L"", 0, true));

  // Through the platform object the runtime holds.
  auto platform = new_windows_platform();
  EXPECT_TRUE(platform->lists_windows());
  const WindowListing listing = platform->window_list();

  std::map<std::string, std::vector<std::uint8_t>> stored;  // id -> centre pixel
  for (const auto& icon : listing.icons) {
    EXPECT_LE(icon.png.size(), 32768u);
    EXPECT_EQ(icon.name, util::digest_hex(std::span<const std::uint8_t>(icon.png)));
    const auto picture = clipboard::decode_png_rgba(icon.png);
    ASSERT_TRUE(picture.ok());
    ASSERT_EQ(picture->width * picture->height, 64u * 64);
    const auto centre = picture->rgba.begin() + (32 * 64 + 32) * 4;
    EXPECT_TRUE(stored.emplace(icon.name, std::vector<std::uint8_t>(centre, centre + 4)).second)
        << "stored twice: " << icon.name;
  }
  const auto entry_of = [&](HWND w) -> const protocol::WindowEntry* {
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w));
    for (const auto& e : listing.windows) {
      if (e.id == value) return &e;
    }
    return nullptr;
  };
  const protocol::WindowEntry* listed = entry_of(shown);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->title, "Skerrivale listed probe");
  EXPECT_EQ(listed->app, "sk_windows_window_list_test");  // no version information: the file name
  // This program has no icon of its own, so the picture is the one the window answers with.
  ASSERT_TRUE(listed->icon.has_value());
  ASSERT_TRUE(stored.contains(*listed->icon));
  EXPECT_EQ(stored[*listed->icon], (std::vector<std::uint8_t>{0, 120, 240, 255}));
  EXPECT_FALSE(listed->minimized);

  // One program, one icon key: the same name and icon id, stored once.
  const protocol::WindowEntry* other = entry_of(second);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->app, listed->app);
  EXPECT_EQ(other->icon, listed->icon);
  const protocol::WindowEntry* minimised = entry_of(small);
  ASSERT_NE(minimised, nullptr);
  EXPECT_TRUE(minimised->minimized);

  for (const auto& e : listing.windows) {
    EXPECT_FALSE(e.title.empty());
    EXPECT_TRUE(e.title.find("hidden") == std::string::npos && e.title.find("tool") == std::string::npos &&
                e.title.find("owned") == std::string::npos)
        << e.title;
    if (e.icon) {
      EXPECT_TRUE(stored.contains(*e.icon)) << e.title;
    }
  }
  EXPECT_LE(std::count_if(listing.windows.begin(), listing.windows.end(), [](const auto& e) { return e.front; }), 1);
}

}  // namespace
}  // namespace sk::windows
