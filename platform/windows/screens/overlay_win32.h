#pragma once
// The overlay on a Windows desktop: one layered, click-through, topmost window
// per monitor (classes SkerrivaleOverlay and SkerrivaleLaser), the presenter's
// round dot, and the overlay thread's message loop, woken by the thread message
// WM_APP + 1 and ticking on a thread timer while the curtain is up. Windows only.

#include <winsock2.h>  // before windows.h, for whoever includes Asio after this
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/overlay/overlay.h"

namespace sk::overlay {

// Wakes the overlay thread; wParam and lParam are 0.
inline constexpr UINT kApplyMessage = WM_APP + 1;

LRESULT CALLBACK overlay_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK laser_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL CALLBACK monitor_rect_proc(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM list);

}  // namespace sk::overlay

namespace sk::windows {

inline constexpr wchar_t kOverlayClass[] = L"SkerrivaleOverlay";
inline constexpr wchar_t kLaserClass[] = L"SkerrivaleLaser";

// Where the curtain's two lines go in a window's client rectangle, and their sizes.
struct LabelLayout {
  int size1 = 0, size2 = 0;
  RECT line1{}, line2{};
};
LabelLayout label_layout(const RECT& client);

// What the monitor windows' procedure paints: white or black, and the label.
struct OverlayPaint {
  bool white = false;
  std::optional<std::wstring> line1, line2;
};

// The windows of the overlay thread; made, used and dropped on that thread.
// Dropping it destroys the dot and unregisters the classes it registered.
class OverlaySurface : public overlay::Surface {
 public:
  OverlaySurface();
  ~OverlaySurface() override;
  OverlaySurface(const OverlaySurface&) = delete;
  OverlaySurface& operator=(const OverlaySurface&) = delete;

  bool can_exclude_from_capture() const override { return true; }
  std::vector<RawRect> monitors() override;
  std::optional<overlay::WindowId> make_window(const RawRect& rect) override;
  bool exclude_from_capture(overlay::WindowId w) override;
  void destroy_window(overlay::WindowId w) override;
  // The first alpha also shows the window: it stays hidden until it is excluded.
  void set_alpha(overlay::WindowId w, std::uint8_t alpha) override;
  void repaint(overlay::WindowId w, bool white, const std::optional<overlay::CurtainLabel>& label) override;
  void raise(overlay::WindowId w) override;
  std::optional<overlay::WindowId> make_dot() override;
  bool exclude_dot(overlay::WindowId w) override;
  void place_dot(overlay::WindowId w, std::int32_t left, std::int32_t top) override;
  void hide_dot(overlay::WindowId w) override;

 private:
  bool register_class(const wchar_t* name, WNDPROC proc, std::string_view failure, bool& registered, bool& tried);
  HWND create(const wchar_t* name, int x, int y, int w, int h);

  OverlayPaint paint_;
  bool overlay_tried_ = false, overlay_registered_ = false;
  bool laser_tried_ = false, laser_registered_ = false;
  std::vector<HWND> windows_;
  HWND dot_ = nullptr;
};

// The overlay thread's message loop: its queue, its wake-up and its on-top timer.
class OverlayMessageLoop : public overlay::MessageLoop {
 public:
  void begin() override;
  void wake() override;
  Event wait(bool ticking) override;
  void end() override;
  // 0 until begin().
  DWORD thread_id() const { return thread_id_.load(); }

 private:
  std::atomic<DWORD> thread_id_{0};
  UINT_PTR timer_ = 0;
};

// The overlay of this desktop, for overlay::set_process_overlay_options.
overlay::OverlayOptions overlay_options();

}  // namespace sk::windows
