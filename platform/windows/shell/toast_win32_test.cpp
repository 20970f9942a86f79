// Balloons through skerrivale-toast, run under wine with a display (wine's shell
// keeps its notification area in X).
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/base/log.h"
#include "core/clipboard/png.h"
#include "platform/windows/shell/toast_win32.h"
#include "platform/windows/windows_platform.h"

namespace sk::windows_toast {
namespace {

constexpr std::string_view kNoIcon = "the app's icon would not make a Windows icon; the toast goes without it";

// The toast thread's log lines as they come.
class Lines {
 public:
  Lines() {
    log::set_filter("warn,skerrivale_platform::windows_toast=debug");
    log::set_writer([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    });
  }
  ~Lines() {
    log::set_writer(nullptr);
    log::set_filter("");
  }
  // Waits until `count` lines hold `text`, or another line came; false when neither did.
  bool wait_for(std::string_view text, std::size_t count) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(120),
                        [&] { return holding(text) >= count || holding(text) < lines_.size(); });
  }
  std::size_t holding(std::string_view text) const {
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

std::vector<std::uint8_t> picture_icon() {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 32 * 32; ++i) rgba.insert(rgba.end(), {std::uint8_t(i), 40, 200, 255});
  auto png = clipboard::encode_png_rgba(32, 32, rgba);
  return png ? *png : std::vector<std::uint8_t>{};
}

// Requests are taken in order, so the line of a bad icon posted last says every
// balloon before it was handled.
TEST(Toast, BalloonsGoThroughAHiddenEntry) {
  Lines lines;
  windows::WindowsPlatform platform(windows::WindowsOptions{std::make_shared<platform::CallbackSlots>()});
  const std::vector<std::uint8_t> icon = picture_icon();
  ASSERT_FALSE(icon.empty());
  platform.show_notification("skerrivale-went", "Skerrivale", std::string(300, 'x'), std::nullopt);
  platform.show_notification("skerrivale-went", std::string(100, 't'), "with the app's icon", icon);
  platform.show_notification("skerrivale-went", "Skerrivale", "not an icon", std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(lines.wait_for(kNoIcon, 1)) << "the toast thread never handled the requests";
  ASSERT_EQ(lines.holding(kNoIcon), lines.all().size()) << testing::PrintToString(lines.all());
  platform.show_notification("skerrivale-went", "Skerrivale", "another, after it", std::vector<std::uint8_t>{0});
  ASSERT_TRUE(lines.wait_for(kNoIcon, 2));

  // Only the bytes that are no image lost their icon, and the shell took every balloon.
  EXPECT_EQ(lines.holding(kNoIcon), 2u);
  for (const auto& l : lines.all()) {
    if (l.find(kNoIcon) == l.npos) ADD_FAILURE() << l;
  }

  // The entry is there, hidden, under the thread's message-only window.
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"SkerrivaleToast", L"SkerrivaleToast");
  ASSERT_TRUE(window);
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = kEntryId;
  nid.uFlags = NIF_STATE;
  nid.dwState = NIS_HIDDEN;
  nid.dwStateMask = NIS_HIDDEN;
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
}

}  // namespace
}  // namespace sk::windows_toast
