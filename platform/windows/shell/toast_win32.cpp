#include "platform/windows/shell/toast_win32.h"

#include <winsock2.h>  // before windows.h: the channel brings asio, which wants it first
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/log.h"
#include "core/base/thread.h"
#include "core/kit/channel.h"
#include "core/sys/wide.h"

namespace sk::windows_toast {

namespace {

constexpr std::string_view kTarget = "skerrivale_platform::windows_toast";
constexpr const wchar_t* kClass = L"SkerrivaleToast";

static_assert(sizeof(NOTIFYICONDATAW) == 976, "the balloon record the shell expects");

// Kept for the rest of the process once the thread runs; never freed, so a balloon
// posted while the process ends finds it still there.
kit::Sender<ToastRequest>* toast_sender = nullptr;

template <std::size_t N>
void fill_field(wchar_t (&field)[N], std::string_view utf8) {
  const std::u16string units = windows::copy_to_fixed_wide(utf8, N);
  std::memcpy(field, units.data(), units.size() * sizeof(char16_t));
}

NOTIFYICONDATAW entry_of(HWND window) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = window;
  nid.uID = kEntryId;
  return nid;
}

// Hidden: no icon shows; the entry only carries balloons.
bool add_hidden_entry(HWND window) {
  NOTIFYICONDATAW nid = entry_of(window);
  nid.uFlags = NIF_STATE;
  nid.dwState = NIS_HIDDEN;
  nid.dwStateMask = NIS_HIDDEN;
  return Shell_NotifyIconW(NIM_ADD, &nid);
}

HICON icon_of(std::vector<std::uint8_t>& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) return nullptr;
  HICON icon = CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE, 0x00030000, 0, 0,
                                        LR_DEFAULTCOLOR | LR_DEFAULTSIZE);
  if (!icon) log::debug(kTarget, "the app's icon would not make a Windows icon; the toast goes without it");
  return icon;
}

}  // namespace

LRESULT CALLBACK toast_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

void run_toast_thread(kit::Receiver<ToastRequest> requests) {
  const HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = toast_window_proc;
  wc.hInstance = module;
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);
  const HWND window = CreateWindowExW(0, kClass, kClass, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
  if (!window) {
    log::warn(kTarget, "could not make a window to post notifications through");
    return;
  }
  if (!add_hidden_entry(window)) {
    log::warn(kTarget, "the shell would not take an entry to post notifications through");
    DestroyWindow(window);
    return;
  }
  HICON latest = nullptr;
  while (std::optional<ToastRequest> request = requests.recv()) {
    const HICON icon = request->icon ? icon_of(*request->icon) : nullptr;
    NOTIFYICONDATAW nid = entry_of(window);
    nid.uFlags = NIF_INFO;
    fill_field(nid.szInfoTitle, request->title);
    fill_field(nid.szInfo, request->text);
    nid.uTimeout = 0;
    nid.dwInfoFlags = icon ? NIIF_USER | NIIF_LARGE_ICON : NIIF_INFO;
    nid.hBalloonIcon = icon;
    // The shell may have restarted and lost the entry: add it again, once.
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid) && !(add_hidden_entry(window) && Shell_NotifyIconW(NIM_MODIFY, &nid))) {
      log::debug(kTarget, "the shell declined a notification");
    }
    // The shell may still be drawing the previous balloon's icon until now.
    if (latest) DestroyIcon(latest);
    latest = icon;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  NOTIFYICONDATAW nid = entry_of(window);
  Shell_NotifyIconW(NIM_DELETE, &nid);
  if (latest) DestroyIcon(latest);
  DestroyWindow(window);
}

void start_toast_thread() {
  auto [sender, receiver] = kit::Channel<ToastRequest>::unbounded();
  auto requests = std::make_shared<kit::Receiver<ToastRequest>>(std::move(receiver));
  auto t = Thread::spawn("skerrivale-toast", [requests] { run_toast_thread(std::move(*requests)); });
  if (!t) {
    log::warn(kTarget, "no thread to post notifications from: {}", t.error());
    return;
  }
  t->detach();
  toast_sender = new kit::Sender<ToastRequest>(std::move(sender));
}

void post_notification(ToastRequest request) {
  static std::once_flag started;
  std::call_once(started, start_toast_thread);
  if (!toast_sender) return;
  // A send after the thread ended hands the request back: it is dropped.
  (void)toast_sender->send(std::move(request));
}

}  // namespace sk::windows_toast
