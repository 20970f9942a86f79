// The Win32 clipboard, tray, opener and command runner, run under wine with a display.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/clipboard/png.h"
#include "core/config/files/files.h"
#include "platform/windows/clipboard/clipboard_win32.h"
#include "platform/windows/shell/opener_win32.h"
#include "platform/windows/shell/tray_win32.h"
#include "platform/windows/shell/user_command.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {
namespace {

constexpr std::uint64_t kMaxItem = 64u << 20;

platform::ClipboardPicture sample(std::uint32_t w, std::uint32_t h) {
  platform::ClipboardPicture p{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    p.rgba.insert(p.rgba.end(), {std::uint8_t(i * 37), std::uint8_t(200 - i), std::uint8_t(i * 5), std::uint8_t(128 + i)});
  }
  return p;
}

// What another program does: its own opening, its own formats.
void copy_as_another_program(const std::vector<std::pair<UINT, std::string>>& formats) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  for (const auto& [f, bytes] : formats) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 2);
    auto* p = static_cast<char*>(GlobalLock(g));
    std::memcpy(p, bytes.data(), bytes.size());
    p[bytes.size()] = p[bytes.size() + 1] = 0;
    GlobalUnlock(g);
    EXPECT_TRUE(SetClipboardData(f, g));
  }
  CloseClipboard();
}

std::string wide_bytes(std::string_view utf8) {
  const std::wstring w = wide_of(utf8);
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

class ClipboardTest : public testing::Test {
 protected:
  void SetUp() override {
    auto c = Win32Clipboard::open(kMaxItem);
    ASSERT_TRUE(c) << c.error().to_string();
    clip = std::move(*c);
  }
  std::unique_ptr<Win32Clipboard> clip;
};

TEST_F(ClipboardTest, EachFormatComesBackAsWritten) {
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x99\x82 line\r\ntwo";
  ASSERT_TRUE(clip->write_text(text));
  EXPECT_EQ(clip->read_text().value(), text);
  EXPECT_FALSE(clip->read_html()) << "a write replaces every format";
  EXPECT_FALSE(clip->read_files());

  ASSERT_TRUE(clip->write_html("<b>bold \xC3\xA9</b>", "bold \xC3\xA9"));
  EXPECT_EQ(clip->read_html().value(), "<b>bold \xC3\xA9</b>");
  EXPECT_EQ(clip->read_text().value(), "bold \xC3\xA9");

  const std::vector<std::string> paths{"C:\\Users\\a b\\report.txt", "Z:\\tmp\\caf\xC3\xA9.png"};
  ASSERT_TRUE(clip->write_files(paths));
  EXPECT_EQ(clip->read_files().value(), paths);
  EXPECT_FALSE(clip->read_text());
}

TEST_F(ClipboardTest, PicturesThroughPngAndThroughTheBitmap) {
  const auto picture = sample(5, 3);
  auto png = clipboard::encode_png_rgba(picture.width, picture.height, picture.rgba);
  ASSERT_TRUE(png) << png.error().to_string();
  ASSERT_TRUE(clip->write_picture(picture, *png));
  EXPECT_EQ(clip->read_picture().value(), picture);
  // A program reading the bitmap sees the same pixels.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIBV5));
  CloseClipboard();
  // Without the PNG, the bitmap alone carries the picture.
  ASSERT_TRUE(clip->write_picture(picture, {}));
  EXPECT_EQ(clip->read_picture().value(), picture);
  EXPECT_FALSE(clip->write_picture({2, 2, {1, 2, 3}}, {})) << "pixels that do not fill the picture";
}

TEST_F(ClipboardTest, OtherProgramsHtmlAndLimits) {
  const UINT html = RegisterClipboardFormatW(L"HTML Format");
  copy_as_another_program({{html, platform::html_clipboard_format("<i>x</i>")}});
  EXPECT_EQ(clip->read_html().value(), "<i>x</i>");
  copy_as_another_program({{CF_UNICODETEXT, wide_bytes(std::string(100, 'a'))}});
  auto small = Win32Clipboard::open(16);
  ASSERT_TRUE(small);
  EXPECT_FALSE((*small)->read_text()) << "more than the item limit";
  EXPECT_EQ(clip->read_text().value(), std::string(100, 'a'));
}

TEST_F(ClipboardTest, PrivateCopiesAreSeenAsPrivate) {
  for (const wchar_t* mark : {L"ExcludeClipboardContentFromMonitorProcessing", L"CanUploadToCloudClipboard",
                              L"Clipboard Viewer Ignore"}) {
    copy_as_another_program({{CF_UNICODETEXT, wide_bytes("secret")}, {RegisterClipboardFormatW(mark), "\1\0\0\0"}});
    EXPECT_TRUE(clip->marked_private()) << utf8_of(mark);
    ASSERT_TRUE(clip->write_text("ours"));
    EXPECT_FALSE(clip->marked_private()) << "what we write is an ordinary copy";
  }
}

TEST_F(ClipboardTest, ChangesAreHeard) {
  std::uint64_t before = clip->change_count();
  ASSERT_TRUE(clip->write_text("a"));
  EXPECT_GT(clip->change_count(), before) << "our own writes count";
  // Another program's copy reaches the listener's window on its thread.
  before = clip->change_count();
  copy_as_another_program({{CF_UNICODETEXT, wide_bytes("b")}});
  for (int i = 0; i < 1000 && clip->change_count() == before; ++i) Sleep(10);
  EXPECT_GT(clip->change_count(), before);
}

TEST(Tray, IconAddChangeAndRemove) {
  auto tray = NotifyIconTray::open();
  ASSERT_TRUE(tray) << tray.error().to_string();
  std::vector<std::uint8_t> rgba(16 * 16 * 4, 200);
  EXPECT_FALSE((*tray)->create(rgba, 15, "Skerrivale", {})) << "a picture of the wrong size";
  std::atomic<int> clicks{0};
  std::mutex picks_lock;
  std::vector<std::string> picks;
  tray::TrayHost::Callbacks callbacks{[&] { clicks.fetch_add(1); }, [&](const std::string& id) {
                                        std::lock_guard l(picks_lock);
                                        picks.push_back(id);
                                      }};
  auto made = (*tray)->create(rgba, 16, std::string(200, 'x'), callbacks);
  if (!made) GTEST_SKIP() << "wine shows no tray here: " << made.error().to_string();
  // What the shell sends for a left click reaches the callback on the tray's thread.
  HWND window = FindWindowW(L"SkerrivaleTrayWindow", nullptr);
  ASSERT_TRUE(window);
  PostMessageW(window, WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONDOWN, 1));
  PostMessageW(window, WM_APP + 1, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  for (int i = 0; i < 1000 && clicks.load() == 0; ++i) Sleep(10);
  EXPECT_EQ(clicks.load(), 1);
  EXPECT_FALSE((*tray)->create(rgba, 16, "again", {}));
  EXPECT_TRUE((*tray)->set_tooltip("Skerrivale: 2 computers"));
  using Kind = tray::MenuEntry::Kind;
  EXPECT_TRUE((*tray)->set_menu({{Kind::Item, "Open", true, "open", {}}, {Kind::Separator, "", true, "", {}}}));
  EXPECT_TRUE((*tray)->update_entry(1, "", false));
  EXPECT_FALSE((*tray)->update_entry(2, "none", true));

  // A right click opens the menu; the first item, taken with the keyboard, is reported.
  EXPECT_TRUE((*tray)->update_entry(0, "Open Skerrivale & more", true));
  PostMessageW(window, WM_APP + 1, MAKEWPARAM(10, 10), MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND popup = nullptr;
  for (int i = 0; i < 1000 && !(popup = FindWindowW(L"#32768", nullptr)); ++i) Sleep(10);
  ASSERT_TRUE(popup) << "the menu did not open";
  PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
  for (int i = 0; i < 1000; ++i) {
    std::lock_guard l(picks_lock);
    if (!picks.empty()) break;
    Sleep(10);
  }
  {
    std::lock_guard l(picks_lock);
    EXPECT_EQ(picks, std::vector<std::string>{"open"});
  }
  EXPECT_TRUE((*tray)->remove());
  EXPECT_TRUE((*tray)->remove()) << "nothing left to remove";
  EXPECT_TRUE((*tray)->set_tooltip("after")) << "kept for when the icon comes back";
}

TEST(Opener, RefusesWhatIsNotItsToOpen) {
  ShellOpener opener;
  const auto file = std::filesystem::temp_directory_path() / "sk-opener-test.exe";
  std::ofstream(file) << "MZ";
  auto r = opener.open_folder(fsutil::path_text(file));
  ASSERT_FALSE(r) << "a file is never started as a folder";
  EXPECT_NE(r.error().to_string().find("is not a folder"), std::string::npos) << r.error().to_string();
  std::filesystem::remove(file);
  EXPECT_FALSE(opener.open_folder("C:\\no\\such\\folder"));
  for (const char* url : {"file:///C:/windows/system32/calc.exe", "C:\\x.exe", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(opener.open_web(url)) << url;
  }
  EXPECT_FALSE(opener.show_file("C:\\a\" /e,\"C:\\b"));
}

TEST(Opener, StartsExplorer) {
  // Explorer stays open after the call: only where the prefix's programs are ended afterwards.
  if (!std::getenv("SK_WINE_PREFIX_ENDED_AFTER")) GTEST_SKIP() << "Explorer would be left running";
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(dir, MAX_PATH), 0u);
  const std::string windows = utf8_of(dir);
  EXPECT_TRUE(show_in_explorer(windows + "\\win.ini\\"));
  EXPECT_TRUE(ShellOpener().open_folder(windows));
}

TEST(UserCommand, RunsThroughCmdWithItsEnvironment) {
  const std::vector<std::pair<std::string, std::string>> vars{{"SKERRIVALE_EVENT", "enter"},
                                                              {"SKERRIVALE_PEER", "Tom  Box"}};
  struct Case {
    std::string line;
    std::uint32_t code;
  } cases[] = {
      {"exit 3", 3},
      {"if \"%SKERRIVALE_PEER%\"==\"Tom  Box\" (exit 7) else (exit 9)", 7},
      {"if \"%SKERRIVALE_EVENT%\"==\"enter\" (exit 8) else (exit 9)", 8},
      {"ver >NUL & exit 6", 6},  // the command is the interpreter's to read
      {"exit -1073741819", 0xC0000005u},
      {"rem", 0},
  };
  for (const auto& c : cases) {
    auto code = run_user_command({"enter", "driven", "Tom", c.line, vars});
    ASSERT_TRUE(code) << c.line;
    EXPECT_EQ(*code, c.code) << c.line;
  }
}

}  // namespace
}  // namespace sk::windows
