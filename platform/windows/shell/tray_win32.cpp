#include "platform/windows/shell/tray_win32.h"

#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

#include <cstring>
#include <mutex>

#include "platform/windows/clipboard/clipboard_formats.h"
#include "platform/windows/shell/tray_menu.h"
#include "core/sys/wide.h"
#include "platform/windows/base/win32_text.h"
#include "platform/windows/base/window_thread.h"

namespace sk::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"SkerrivaleTrayWindow";
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;

void copy_tip(NOTIFYICONDATAW& nid, std::string_view text) {
  const std::u16string tip = copy_to_fixed_wide(text, std::size(nid.szTip));
  std::memcpy(nid.szTip, tip.c_str(), (tip.size() + 1) * sizeof(wchar_t));
}

Result<HICON> icon_of(const std::vector<std::uint8_t>& rgba, int size) {
  if (size <= 0 || size > 1024 || rgba.size() != std::size_t(size) * std::size_t(size) * 4) {
    return Error("the icon's picture has the wrong size");
  }
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = size;
  h.bV5Height = -size;  // rows from the top
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour) return last_error("making the tray icon's picture");
  const auto bgra = bgra_from_rgba(rgba);
  if (bits) std::memcpy(bits, bgra.data(), bgra.size());
  // An AND mask of zeros: the colour picture's alpha decides what shows.
  const std::vector<std::uint8_t> zeros(std::size_t((size + 15) / 16) * 2 * std::size_t(size), 0);
  HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask;
  info.hbmColor = colour;
  HICON icon = mask && bits ? CreateIconIndirect(&info) : nullptr;
  const DWORD failure = icon ? 0 : GetLastError();
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  if (!icon) return Error("making the tray icon: " + system_message(failure));
  return icon;
}

HMENU build_menu(const std::vector<tray::MenuEntry>& entries, std::size_t& next) {
  HMENU m = CreatePopupMenu();
  for (const auto& e : entries) {
    const std::size_t index = next++;
    const std::wstring label = wide_of(menu_label(e.text));
    const UINT grey = e.enabled ? 0 : MF_GRAYED;
    switch (e.kind) {
      case tray::MenuEntry::Kind::Separator:
        AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
        break;
      case tray::MenuEntry::Kind::Submenu:
        AppendMenuW(m, MF_POPUP | grey, reinterpret_cast<UINT_PTR>(build_menu(e.children, next)), label.c_str());
        break;
      case tray::MenuEntry::Kind::Item:
        AppendMenuW(m, MF_STRING | grey, menu_command_of(index), label.c_str());
        break;
    }
    // Children of items and separators are not shown, but they keep their numbers.
    if (e.kind != tray::MenuEntry::Kind::Submenu) next += menu_walk_size(e.children);
  }
  return m;
}

}  // namespace

struct NotifyIconTray::Impl {
  HWND window = nullptr;
  UINT taskbar_created = 0;
  std::mutex lock;
  bool shown = false;
  HICON icon = nullptr;
  std::string tooltip;
  std::vector<tray::MenuEntry> menu;
  Callbacks callbacks;
  std::unique_ptr<WindowThread> thread;  // last: it goes first

  NOTIFYICONDATAW data(UINT flags) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = kIconId;
    nid.uFlags = flags;
    nid.uCallbackMessage = kIconMessage;
    nid.hIcon = icon;
    copy_tip(nid, tooltip);
    return nid;
  }

  // Caller holds the lock.
  Status add() {
    auto nid = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return last_error("adding the tray icon");
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    shown = true;
    return {};
  }

  void show_menu(int x, int y) {
    std::vector<tray::MenuEntry> copy;
    {
      std::lock_guard l(lock);
      copy = menu;
    }
    if (copy.empty()) return;
    std::size_t next = 0;
    HMENU m = build_menu(copy, next);
    // The menu closes when clicked elsewhere only if our window is in front.
    SetForegroundWindow(window);
    const UINT command = static_cast<UINT>(
        TrackPopupMenuEx(m, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(m);
    const std::string id = picked_id(copy, command);
    if (!id.empty()) {
      std::function<void(const std::string&)> picked;
      {
        std::lock_guard l(lock);
        picked = callbacks.picked;
      }
      if (picked) picked(id);
    }
  }

  bool on_message(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kIconMessage) {
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP: {
          std::function<void()> clicked;
          {
            std::lock_guard l(lock);
            clicked = callbacks.clicked;
          }
          if (clicked) clicked();
          break;
        }
        case WM_CONTEXTMENU:
          show_menu(GET_X_LPARAM(wp), GET_Y_LPARAM(wp));
          break;
        default:
          break;
      }
      return true;
    }
    if (taskbar_created && msg == taskbar_created) {
      // Explorer started again and lost every icon.
      std::lock_guard l(lock);
      if (shown) {
        shown = false;
        [[maybe_unused]] auto st = add();
      }
      return true;
    }
    return false;
  }
};

NotifyIconTray::NotifyIconTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

NotifyIconTray::~NotifyIconTray() {
  [[maybe_unused]] auto st = remove();
  impl_->thread.reset();
  if (impl_->icon) DestroyIcon(impl_->icon);
}

Result<std::unique_ptr<NotifyIconTray>> NotifyIconTray::open() {
  auto impl = std::make_unique<Impl>();
  impl->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  WindowThread::Options options;
  options.thread_name = "skerrivale-tray";
  options.window_class = kWindowClass;
  options.message_only = false;  // a menu needs a window that can come to the front
  Impl* raw = impl.get();
  auto thread = WindowThread::start(std::move(options), [raw](HWND, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    result = 0;
    return raw->on_message(msg, wp, lp);
  });
  if (!thread) return std::move(thread).error();
  impl->window = (*thread)->window();
  impl->thread = std::move(*thread);
  return std::unique_ptr<NotifyIconTray>(new NotifyIconTray(std::move(impl)));
}

Result<void> NotifyIconTray::create(const std::vector<std::uint8_t>& rgba, int size, std::string_view tooltip,
                                    Callbacks callbacks) {
  auto icon = icon_of(rgba, size);
  if (!icon) return std::move(icon).error();
  std::lock_guard l(impl_->lock);
  if (impl_->shown) {
    DestroyIcon(*icon);
    return Error("the tray icon is already there");
  }
  if (impl_->icon) DestroyIcon(impl_->icon);
  impl_->icon = *icon;
  impl_->tooltip = std::string(tooltip);
  impl_->callbacks = std::move(callbacks);
  return impl_->add();
}

Result<void> NotifyIconTray::set_tooltip(std::string_view text) {
  std::lock_guard l(impl_->lock);
  impl_->tooltip = std::string(text);
  if (!impl_->shown) return {};
  auto nid = impl_->data(NIF_TIP | NIF_SHOWTIP);
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return last_error("changing the tray icon's tip");
  return {};
}

Result<void> NotifyIconTray::set_menu(const std::vector<tray::MenuEntry>& menu) {
  std::lock_guard l(impl_->lock);
  impl_->menu = menu;  // built afresh each time it opens
  return {};
}

Result<void> NotifyIconTray::update_entry(std::size_t index, std::string_view text, bool enabled) {
  std::lock_guard l(impl_->lock);
  auto* e = menu_entry_at(impl_->menu, index);
  if (!e) return Error("no such menu entry");
  e->text = std::string(text);
  e->enabled = enabled;
  return {};
}

Result<void> NotifyIconTray::remove() {
  std::lock_guard l(impl_->lock);
  if (!impl_->shown) return {};
  impl_->shown = false;
  auto nid = impl_->data(0);
  if (!Shell_NotifyIconW(NIM_DELETE, &nid)) return last_error("taking the tray icon away");
  return {};
}

}  // namespace sk::windows
