#include "platform/windows/screens/overlay_win32.h"

#include <algorithm>
#include <mutex>

#include "core/base/log.h"
#include "platform/windows/base/win32_text.h"

namespace sk::windows {
namespace {

constexpr std::string_view kImpTarget = "skerrivale_platform::overlay::imp";
constexpr DWORD kExStyle = WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;
constexpr int kDot = 26;
constexpr UINT kTickMs = 250;

enum class Brush { Black, White, Dot };

// Made on first use and kept for the process.
HBRUSH brush(Brush which) {
  static std::mutex mu;
  static HBRUSH cache[3] = {};
  std::lock_guard lock(mu);
  HBRUSH& b = cache[static_cast<int>(which)];
  if (!b) {
    const COLORREF c = which == Brush::Black ? RGB(0, 0, 0) : which == Brush::White ? RGB(255, 255, 255) : RGB(240, 40, 0);
    b = CreateSolidBrush(c);
  }
  return b;
}

HWND hwnd_of(overlay::WindowId w) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)); }
overlay::WindowId id_of(HWND w) { return static_cast<overlay::WindowId>(reinterpret_cast<std::uintptr_t>(w)); }

void draw_line(HDC dc, const std::wstring& text, int size, COLORREF colour, RECT r) {
  HFONT font = CreateFontW(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Segoe UI");
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
}

}  // namespace

LabelLayout label_layout(const RECT& client) {
  LabelLayout l;
  int h = client.bottom - client.top;
  if (h < 2) h = 1;
  const int centre = client.top + h / 2;
  l.size1 = std::max(14, h / 36);
  l.size2 = std::max(11, h / 54);
  l.line1 = RECT{client.left, centre - l.size1 - l.size1 / 2, client.right, centre};
  l.line2 = RECT{client.left, centre + l.size2 / 2, client.right, centre + 3 * l.size2};
  return l;
}

OverlaySurface::OverlaySurface() = default;

OverlaySurface::~OverlaySurface() {
  for (HWND w : windows_) DestroyWindow(w);
  if (dot_) DestroyWindow(dot_);
  // The overlay thread ends only with its overlay; nothing of it stays behind.
  const HINSTANCE module = GetModuleHandleW(nullptr);
  if (overlay_registered_) UnregisterClassW(kOverlayClass, module);
  if (laser_registered_) UnregisterClassW(kLaserClass, module);
}

bool OverlaySurface::register_class(const wchar_t* name, WNDPROC proc, std::string_view failure, bool& registered,
                                    bool& tried) {
  if (tried) return registered;
  tried = true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  if (RegisterClassW(&wc)) {
    registered = true;
    return true;
  }
  // Another overlay of this process holds it; it stays that one's to remove.
  if (GetLastError() == ERROR_CLASS_ALREADY_EXISTS) return true;
  log::error(kImpTarget, "{}", failure);
  return false;
}

HWND OverlaySurface::create(const wchar_t* name, int x, int y, int w, int h) {
  return CreateWindowExW(kExStyle, name, name, WS_POPUP, x, y, w, h, nullptr, nullptr, GetModuleHandleW(nullptr),
                         nullptr);
}

std::vector<RawRect> OverlaySurface::monitors() {
  std::vector<RawRect> list;
  EnumDisplayMonitors(nullptr, nullptr, overlay::monitor_rect_proc, reinterpret_cast<LPARAM>(&list));
  return list;
}

std::optional<overlay::WindowId> OverlaySurface::make_window(const RawRect& rect) {
  register_class(kOverlayClass, overlay::overlay_window_proc, "the overlay could not register its window class",
                 overlay_registered_, overlay_tried_);
  HWND w = create(kOverlayClass, rect.x, rect.y, rect.w, rect.h);
  if (!w) return std::nullopt;
  SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&paint_));
  windows_.push_back(w);
  return id_of(w);
}

bool OverlaySurface::exclude_from_capture(overlay::WindowId w) {
  return SetWindowDisplayAffinity(hwnd_of(w), WDA_EXCLUDEFROMCAPTURE) != FALSE;
}

void OverlaySurface::destroy_window(overlay::WindowId w) {
  const auto it = std::find(windows_.begin(), windows_.end(), hwnd_of(w));
  if (it == windows_.end()) return;  // only windows of this surface
  DestroyWindow(*it);
  windows_.erase(it);
}

void OverlaySurface::set_alpha(overlay::WindowId w, std::uint8_t alpha) {
  SetLayeredWindowAttributes(hwnd_of(w), 0, alpha, LWA_ALPHA);
  if (!IsWindowVisible(hwnd_of(w))) ShowWindow(hwnd_of(w), SW_SHOWNOACTIVATE);
}

void OverlaySurface::repaint(overlay::WindowId w, bool white, const std::optional<overlay::CurtainLabel>& label) {
  paint_.white = white;
  if (label) {
    paint_.line1 = wide_of(label->line1);
    paint_.line2 = wide_of(label->line2);
  } else {
    paint_.line1.reset();
    paint_.line2.reset();
  }
  InvalidateRect(hwnd_of(w), nullptr, TRUE);
}

void OverlaySurface::raise(overlay::WindowId w) {
  SetWindowPos(hwnd_of(w), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

std::optional<overlay::WindowId> OverlaySurface::make_dot() {
  if (dot_) return id_of(dot_);
  register_class(kLaserClass, overlay::laser_window_proc,
                 "the overlay could not register the presenter dot's window class", laser_registered_, laser_tried_);
  dot_ = create(kLaserClass, 0, 0, kDot, kDot);
  if (!dot_) return std::nullopt;
  // Black is see-through, so the disc alone shows, at 230 of 255. The window stays
  // hidden until it is placed, after its exclusion from capture.
  SetLayeredWindowAttributes(dot_, RGB(0, 0, 0), 230, LWA_COLORKEY | LWA_ALPHA);
  return id_of(dot_);
}

bool OverlaySurface::exclude_dot(overlay::WindowId w) {
  return SetWindowDisplayAffinity(hwnd_of(w), WDA_EXCLUDEFROMCAPTURE) != FALSE;
}

void OverlaySurface::place_dot(overlay::WindowId w, std::int32_t left, std::int32_t top) {
  SetWindowPos(hwnd_of(w), HWND_TOPMOST, left, top, kDot, kDot, SWP_NOACTIVATE);
  ShowWindow(hwnd_of(w), SW_SHOWNOACTIVATE);
}

void OverlaySurface::hide_dot(overlay::WindowId w) { ShowWindow(hwnd_of(w), SW_HIDE); }

void OverlayMessageLoop::begin() {
  // Peeking makes the thread's queue, so that a post from now on is kept.
  MSG m;
  PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  thread_id_ = GetCurrentThreadId();
}

void OverlayMessageLoop::wake() {
  // A failed post is not retried: the next change posts again.
  if (const DWORD id = thread_id_.load()) PostThreadMessageW(id, overlay::kApplyMessage, 0, 0);
}

overlay::MessageLoop::Event OverlayMessageLoop::wait(bool ticking) {
  if (ticking && !timer_) {
    timer_ = SetTimer(nullptr, 0, kTickMs, nullptr);
    if (!timer_) log::warn(kImpTarget, "the curtain could not start the timer that keeps it on top");
  } else if (!ticking && timer_) {
    KillTimer(nullptr, timer_);
    timer_ = 0;
  }
  MSG m;
  for (;;) {
    const BOOL got = GetMessageW(&m, nullptr, 0, 0);
    if (got == 0 || got == -1) return Event::Ended;
    if (!m.hwnd && m.message == overlay::kApplyMessage) return Event::Wake;
    if (!m.hwnd && m.message == WM_TIMER && timer_ && m.wParam == timer_) return Event::Tick;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

void OverlayMessageLoop::end() {
  // Thread ids are reused: nothing may be posted to this one once it ends.
  thread_id_ = 0;
  if (timer_) KillTimer(nullptr, timer_);
  timer_ = 0;
}

overlay::OverlayOptions overlay_options() {
  overlay::OverlayOptions o;
  o.make_surface = [] { return std::make_unique<OverlaySurface>(); };
  o.make_loop = [] { return std::make_unique<OverlayMessageLoop>(); };
  o.surface_excludes = true;
  return o;
}

}  // namespace sk::windows

namespace sk::overlay {

BOOL CALLBACK monitor_rect_proc(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    reinterpret_cast<std::vector<RawRect>*>(list)->push_back(RawRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
  }
  return TRUE;
}

LRESULT CALLBACK overlay_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_ERASEBKGND) return DefWindowProcW(window, message, wparam, lparam);
  HDC dc = reinterpret_cast<HDC>(wparam);
  RECT client;
  if (!GetClientRect(window, &client)) return 1;
  const auto* paint = reinterpret_cast<const windows::OverlayPaint*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  const bool white = paint && paint->white;
  FillRect(dc, &client, windows::brush(white ? windows::Brush::White : windows::Brush::Black));
  if (paint && paint->line1 && paint->line2) {
    SetBkMode(dc, TRANSPARENT);
    const windows::LabelLayout l = windows::label_layout(client);
    windows::draw_line(dc, *paint->line1, l.size1, RGB(112, 112, 112), l.line1);
    windows::draw_line(dc, *paint->line2, l.size2, RGB(80, 80, 80), l.line2);
  }
  return 1;  // erased; WM_PAINT draws nothing
}

LRESULT CALLBACK laser_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_ERASEBKGND) return DefWindowProcW(window, message, wparam, lparam);
  HDC dc = reinterpret_cast<HDC>(wparam);
  RECT client;
  if (!GetClientRect(window, &client)) return 1;
  FillRect(dc, &client, windows::brush(windows::Brush::Black));
  HGDIOBJ old_brush = SelectObject(dc, windows::brush(windows::Brush::Dot));
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, client.left, client.top, client.right, client.bottom);
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  return 1;
}

}  // namespace sk::overlay
