#include "platform/windows/shell/window_list_win32.h"

#include <dwmapi.h>
#include <shlobj.h>

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "core/sys/wide.h"
#include "platform/windows/shell/window_list.h"

namespace sk::windows::window_list {

namespace {

constexpr std::uint32_t kPictureBytes = kIconSide * kIconSide * 4;

std::string decoded(const wchar_t* units, std::size_t n) {
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(units), n));
}

std::wstring image_path_wide(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  std::array<wchar_t, 1024> buf{};
  DWORD n = static_cast<DWORD>(buf.size());
  const BOOL ok = QueryFullProcessImageNameW(process, 0, buf.data(), &n);
  CloseHandle(process);
  if (!ok || n >= buf.size()) return {};
  return std::wstring(buf.data(), n);
}

std::string file_description(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<std::uint8_t> info(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, info.data())) return {};
  void* found = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &found, &length) || !found || length < 4) {
    return {};
  }
  const auto* pair = static_cast<const WORD*>(found);
  std::array<wchar_t, 64> key{};
  swprintf(key.data(), key.size(), L"\\StringFileInfo\\%04x%04x\\FileDescription", pair[0], pair[1]);
  found = nullptr;
  length = 0;
  if (!VerQueryValueW(info.data(), key.data(), &found, &length) || !found || length == 0) return {};
  const auto* text = static_cast<const wchar_t*>(found);
  std::size_t n = 0;
  while (n < length && text[n] != L'\0') ++n;
  return decoded(text, n);
}

// The icon a window answers with, or its class's; neither is ours to destroy.
HICON icon_of_window(HWND window) {
  DWORD_PTR answer = 0;
  if (SendMessageTimeoutW(window, WM_GETICON, ICON_BIG, 0, SMTO_ABORTIFHUNG, 100, &answer) && answer != 0) {
    return reinterpret_cast<HICON>(answer);
  }
  return reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON));
}

std::optional<std::string> icon_id(HWND window, const std::wstring& path, bool frame_host, IconStore& store) {
  if (store.total > kMostStoreBytes - 1) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> picture;
  if (!frame_host && !path.empty()) {
    HICON extracted = nullptr;
    if (SUCCEEDED(SHDefExtractIconW(path.c_str(), 0, 0, &extracted, nullptr, kIconSide)) && extracted) {
      picture = icon_to_bitmap(extracted);
      DestroyIcon(extracted);
    }
  }
  if (!picture) {
    HICON asked = icon_of_window(window);
    if (!asked) return std::nullopt;
    picture = icon_to_bitmap(asked);
  }
  if (!picture) return std::nullopt;
  return icon_picture(kIconSide, kIconSide, *picture, store);
}

BOOL CALLBACK collect(HWND window, LPARAM into) {
  reinterpret_cast<std::vector<HWND>*>(into)->push_back(window);
  return TRUE;
}

bool skipped(HWND window) {
  WindowFacts facts;
  facts.visible = IsWindowVisible(window) != FALSE;
  facts.owned = GetWindow(window, GW_OWNER) != nullptr;
  facts.ex_style = static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  DWORD cloaked = 0;
  facts.cloaked = SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked)) && cloaked != 0;
  facts.title_length = GetWindowTextLengthW(window);
  return skip_window(facts);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> icon_to_bitmap(HICON icon) {
  if (!icon) return std::nullopt;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return std::nullopt;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(kIconSide);
  info.bmiHeader.biHeight = -static_cast<LONG>(kIconSide);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::optional<std::vector<std::uint8_t>> out;
  if (bitmap && bits) {
    HGDIOBJ before = SelectObject(dc, bitmap);
    if (before && DrawIconEx(dc, 0, 0, icon, kIconSide, kIconSide, 0, nullptr, DI_NORMAL)) {
      GdiFlush();
      const auto* p = static_cast<const std::uint8_t*>(bits);
      out = straight_rgba_of_drawn(std::span<const std::uint8_t>(p, kPictureBytes));
    }
    if (before) SelectObject(dc, before);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(dc);
  return out;
}

WindowListing list_windows() {
  std::vector<HWND> handles;
  EnumWindows(collect, reinterpret_cast<LPARAM>(&handles));
  const HWND front = GetForegroundWindow();

  std::map<std::wstring, std::string> app_names;
  std::map<std::wstring, std::optional<std::string>> icons;
  IconStore store;
  WindowListing listing;
  for (HWND window : handles) {
    if (listing.windows.size() >= kMostEntries) break;
    if (skipped(window)) continue;

    const std::wstring path_wide = image_path_wide(window);
    const std::string path = decoded(path_wide.data(), path_wide.size());
    auto named = app_names.find(path_wide);
    if (named == app_names.end()) {
      named = app_names.emplace(path_wide, path_wide.empty() ? std::string() : file_description(path_wide)).first;
    }
    std::array<wchar_t, 512> buf{};
    const int n = GetWindowTextW(window, buf.data(), static_cast<int>(buf.size()));
    const std::string title = n > 0 ? decoded(buf.data(), static_cast<std::size_t>(n)) : std::string();
    const EntryNames names = entry_names(path, named->second, title);

    const bool frame_host = is_frame_host(path);
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
    const std::wstring key = frame_host ? L"#" + std::to_wstring(value) : path_wide;
    auto icon = icons.find(key);
    if (icon == icons.end()) icon = icons.emplace(key, icon_id(window, path_wide, frame_host, store)).first;

    protocol::WindowEntry entry = protocol::new_window_entry(value, names.app, names.title);
    entry.icon = icon->second;
    entry.minimized = IsIconic(window) != FALSE;
    entry.front = window == front;
    listing.windows.push_back(std::move(entry));
  }
  for (auto& [id, png] : store.icons) listing.icons.push_back(protocol::WindowIcon{id, std::move(png)});
  return listing;
}

}  // namespace sk::windows::window_list
