// The overlay's windows and its thread's message loop, run under wine with a display of its own.
#include <winsock2.h>  // before windows.h, as Asio needs
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "platform/windows/screens/overlay_win32.h"

namespace sk::windows {
namespace {

using namespace std::chrono_literals;
using overlay::WindowId;

constexpr LONG_PTR kStyles = WS_EX_TOPMOST | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_NOACTIVATE;
constexpr std::string_view kNoExclusion =
    "this version of Windows cannot keep a window out of a screen capture, so the screens will not be dimmed: a "
    "computer watching this one would see the dimming";

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

HWND hwnd_of(WindowId w) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w)); }

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::wstring class_of(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}

// The top-level windows of a class, in z-order from the top.
std::vector<HWND> windows_of(const wchar_t* cls) {
  struct Find {
    const wchar_t* cls;
    std::vector<HWND> found;
  } f{cls, {}};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        if (class_of(w) == f->cls) f->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.found;
}

bool class_exists(const wchar_t* cls) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  return GetClassInfoExW(GetModuleHandleW(nullptr), cls, &info) != FALSE;
}

RawRect rect_of(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return RawRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

struct Layered {
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD flags = 0;
};
Layered layered_of(HWND w) {
  Layered l;
  GetLayeredWindowAttributes(w, &l.key, &l.alpha, &l.flags);
  return l;
}

// A window's background as its own procedure erases it, read back as 0xRRGGBB.
struct Painted {
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  std::uint32_t at(int x, int y) const { return px[std::size_t(y) * std::size_t(w) + std::size_t(x)] & 0xFFFFFF; }
  // The brightest channel in rows [top, bottom).
  int brightest(int top, int bottom) const {
    int most = 0;
    for (int y = std::max(0, top); y < std::min(h, bottom); ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint32_t p = at(x, y);
        most = std::max({most, int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)});
      }
    return most;
  }
};

Painted paint_of(HWND w) {
  RECT rc{};
  GetClientRect(w, &rc);
  Painted p;
  p.w = rc.right;
  p.h = rc.bottom;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = p.w;
  info.bmiHeader.biHeight = -p.h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!dib || !bits) {
    DeleteDC(mem);
    return p;
  }
  // Preset to a colour the procedures never paint, so that an unpainted bitmap shows.
  std::fill_n(static_cast<std::uint32_t*>(bits), std::size_t(p.w) * std::size_t(p.h), 0x123456u);
  HGDIOBJ old = SelectObject(mem, dib);
  // Sent: a window of the overlay thread paints there, which its loop must dispatch.
  SendMessageW(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0);
  GdiFlush();
  const auto* src = static_cast<const std::uint32_t*>(bits);
  p.px.assign(src, src + std::size_t(p.w) * std::size_t(p.h));
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  return p;
}

// Whether `upper` lies above `lower` in the z-order.
bool above(HWND upper, HWND lower) {
  for (HWND w = GetWindow(upper, GW_HWNDNEXT); w; w = GetWindow(w, GW_HWNDNEXT))
    if (w == lower) return true;
  return false;
}

// A plain topmost window, shown, to be covered.
struct Intruder {
  HWND w = nullptr;
  Intruder() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkerrivaleOverlayIntruder";
    RegisterClassW(&wc);
    w = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, L"", WS_POPUP, 0, 0,
                        100, 100, nullptr, nullptr, wc.hInstance, nullptr);
    ShowWindow(w, SW_SHOWNOACTIVATE);
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  ~Intruder() {
    if (w) DestroyWindow(w);
    UnregisterClassW(L"SkerrivaleOverlayIntruder", GetModuleHandleW(nullptr));
  }
};

class OverlaySurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HDC screen = GetDC(nullptr);
    if (!screen) GTEST_SKIP() << "no desktop to draw on";
    ReleaseDC(nullptr, screen);
  }
};

TEST_F(OverlaySurfaceTest, MonitorWindowsAreLayeredClickThroughTopmostAndHiddenUntilExcluded) {
  {
    OverlaySurface s;
    const std::vector<RawRect> monitors = s.monitors();
    const RawRect primary{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    EXPECT_NE(std::find(monitors.begin(), monitors.end(), primary), monitors.end());

    const std::optional<WindowId> id = s.make_window(RawRect{10, 20, 300, 200});
    ASSERT_TRUE(id);
    HWND w = hwnd_of(*id);
    EXPECT_EQ(class_of(w), kOverlayClass);
    wchar_t title[64] = {};
    GetWindowTextW(w, title, 64);
    EXPECT_STREQ(title, kOverlayClass);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE) & kStyles, kStyles);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE) & WS_POPUP, WS_POPUP);
    EXPECT_EQ(rect_of(w), (RawRect{10, 20, 300, 200}));
    EXPECT_FALSE(IsWindowVisible(w));

    SetLastError(0);
    const bool excluded = s.exclude_from_capture(*id);
    if (under_wine()) {
      EXPECT_FALSE(excluded);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    }
    s.set_alpha(*id, 128);
    EXPECT_TRUE(IsWindowVisible(w));
    const Layered l = layered_of(w);
    EXPECT_EQ(l.alpha, 128);
    EXPECT_EQ(l.flags & LWA_ALPHA, DWORD(LWA_ALPHA));

    // Black with the two lines, grey, in their bands about the middle (200 high: 14 and 11).
    s.repaint(*id, false, overlay::CurtainLabel{"In use from Office", "Ctrl+Alt+Esc shows the screen here"});
    Painted p = paint_of(w);
    ASSERT_EQ(p.w, 300);
    EXPECT_EQ(p.at(0, 0), 0u);
    EXPECT_EQ(p.brightest(0, 79), 0);
    EXPECT_GT(p.brightest(79, 100), 0);
    EXPECT_LE(p.brightest(79, 100), 0x70);
    EXPECT_EQ(p.brightest(100, 105), 0);
    EXPECT_GT(p.brightest(105, 133), 0);
    EXPECT_LE(p.brightest(105, 133), 0x50);
    EXPECT_EQ(p.brightest(133, 200), 0);
    // The blink's lit phase: white, no lines.
    s.repaint(*id, true, std::nullopt);
    p = paint_of(w);
    EXPECT_EQ(p.at(0, 0), 0xFFFFFFu);
    EXPECT_EQ(p.at(150, 90), 0xFFFFFFu);

    {
      Intruder other;
      ASSERT_TRUE(above(other.w, w));
      s.raise(*id);
      EXPECT_TRUE(above(w, other.w));
    }
    s.destroy_window(*id);
    EXPECT_FALSE(IsWindow(w));

    const std::optional<WindowId> dot = s.make_dot();
    ASSERT_TRUE(dot);
    HWND d = hwnd_of(*dot);
    EXPECT_EQ(class_of(d), kLaserClass);
    EXPECT_EQ(GetWindowLongPtrW(d, GWL_EXSTYLE) & kStyles, kStyles);
    EXPECT_FALSE(IsWindowVisible(d));
    const Layered dl = layered_of(d);
    EXPECT_EQ(dl.key, RGB(0, 0, 0));
    EXPECT_EQ(dl.alpha, 230);
    EXPECT_EQ(dl.flags, DWORD(LWA_COLORKEY | LWA_ALPHA));
    EXPECT_EQ(s.make_dot(), dot);  // one dot window
    s.place_dot(*dot, 87, 188);
    EXPECT_TRUE(IsWindowVisible(d));
    EXPECT_EQ(rect_of(d), (RawRect{87, 188, 26, 26}));
    const Painted disc = paint_of(d);
    ASSERT_EQ(disc.w, 26);
    EXPECT_EQ(disc.at(13, 13), 0xF02800u);  // RGB(240, 40, 0)
    EXPECT_EQ(disc.at(0, 0), 0u);           // black: the colour key, so round
    EXPECT_EQ(disc.at(25, 25), 0u);
    s.hide_dot(*dot);
    EXPECT_FALSE(IsWindowVisible(d));
    EXPECT_TRUE(IsWindow(d));
  }
  EXPECT_TRUE(windows_of(kLaserClass).empty());
  EXPECT_FALSE(class_exists(kOverlayClass));
  EXPECT_FALSE(class_exists(kLaserClass));
}

TEST(OverlayLabel, LinesSizedAndPlacedByTheWindowHeight) {
  struct Case {
    RECT client;
    int size1, size2;
    RECT line1, line2;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 30, 20, {0, 495, 1920, 540}, {0, 550, 1920, 600}},
      {{0, 0, 640, 400}, 14, 11, {0, 179, 640, 200}, {0, 205, 640, 233}},
      {{0, 100, 640, 500}, 14, 11, {0, 279, 640, 300}, {0, 305, 640, 333}},
      {{0, 0, 10, 1}, 14, 11, {0, -21, 10, 0}, {0, 5, 10, 33}},  // below 2 counts as 1
  };
  for (const Case& c : cases) {
    const LabelLayout l = label_layout(c.client);
    SCOPED_TRACE(c.client.bottom - c.client.top);
    EXPECT_EQ(l.size1, c.size1);
    EXPECT_EQ(l.size2, c.size2);
    EXPECT_TRUE(EqualRect(&l.line1, &c.line1));
    EXPECT_TRUE(EqualRect(&l.line2, &c.line2));
  }
}

overlay::OverlayOptions test_options(overlay::OverlayOptions o) {
  o.install_panic_hook = false;
  o.lock_computer = [] {};
  return o;
}

TEST_F(OverlaySurfaceTest, ARefusedExclusionLeavesNoWindowsAndNoBlackOutButTheDot) {
  if (!under_wine()) GTEST_SKIP() << "this Windows keeps windows out of a capture";
  log::Capture logged;
  {
    overlay::Overlay o(test_options(overlay_options()));
    EXPECT_TRUE(o.hides_from_capture());
    o.set_dim_level(0.4);
    ASSERT_TRUE(eventually([&] { return o.thread_started(); }));
    o.settle();
    EXPECT_FALSE(o.hides_from_capture());
    EXPECT_EQ(logged.count(kNoExclusion), 1u);
    EXPECT_TRUE(windows_of(kOverlayClass).empty());
    EXPECT_FALSE(o.curtain_lease("Desk"));
    EXPECT_FALSE(o.curtain_is_up());
    o.settle();
    EXPECT_TRUE(windows_of(kOverlayClass).empty());
    EXPECT_EQ(logged.count(kNoExclusion), 1u);  // once, and no window is tried again

    o.set_laser(overlay::LaserDot{true, 100.4, 200.6});
    o.settle();
    const std::vector<HWND> dots = windows_of(kLaserClass);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_TRUE(IsWindowVisible(dots[0]));
    EXPECT_EQ(rect_of(dots[0]), (RawRect{87, 188, 26, 26}));
    EXPECT_NE(GetWindowThreadProcessId(dots[0], nullptr), GetCurrentThreadId());
    EXPECT_TRUE(logged.contains("the presenter's dot will appear in a capture of this screen"));
    o.set_laser(overlay::LaserDot{false, 0, 0});
    o.settle();
    EXPECT_FALSE(IsWindowVisible(dots[0]));
    o.curtain_lease(std::nullopt);
  }
  EXPECT_TRUE(windows_of(kOverlayClass).empty());
  EXPECT_TRUE(windows_of(kLaserClass).empty());
  EXPECT_FALSE(class_exists(kOverlayClass));
  EXPECT_FALSE(class_exists(kLaserClass));
}

// The monitors are the test's, and exclusion is taken as working (wine refuses
// it), so that the windows of a dimming and a curtain can be driven here.
struct Script {
  std::mutex mu;
  std::vector<RawRect> monitors;
  int raises = 0;
  int raise_count() {
    std::lock_guard l(mu);
    return raises;
  }
  void set(std::vector<RawRect> m) {
    std::lock_guard l(mu);
    monitors = std::move(m);
  }
};

class ScriptedSurface final : public OverlaySurface {
 public:
  explicit ScriptedSurface(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::vector<RawRect> monitors() override {
    std::lock_guard l(s_->mu);
    return s_->monitors;
  }
  bool exclude_from_capture(WindowId) override { return true; }
  void raise(WindowId w) override {
    OverlaySurface::raise(w);
    std::lock_guard l(s_->mu);
    ++s_->raises;
  }

 private:
  std::shared_ptr<Script> s_;
};

std::set<HWND> as_set(const std::vector<HWND>& v) { return {v.begin(), v.end()}; }

TEST_F(OverlaySurfaceTest, TheOverlayThreadPumpsWakesTicksAndFollowsTheMonitors) {
  auto script = std::make_shared<Script>();
  const RawRect left{0, 0, 512, 768}, right{512, 0, 512, 768};
  script->set({left, right});
  OverlayMessageLoop* loop = nullptr;
  overlay::OverlayOptions opt;
  opt.make_surface = [script] { return std::make_unique<ScriptedSurface>(script); };
  opt.make_loop = [&loop] {
    auto l = std::make_unique<OverlayMessageLoop>();
    loop = l.get();
    return l;
  };
  {
    overlay::Overlay o(test_options(std::move(opt)));
    ASSERT_NE(loop, nullptr);
    o.set_dim_level(0.5);
    ASSERT_TRUE(eventually([&] { return o.thread_started(); }));
    o.settle();
    const DWORD overlay_thread = loop->thread_id();
    ASSERT_NE(overlay_thread, 0u);
    ASSERT_NE(overlay_thread, GetCurrentThreadId());
    const std::vector<HWND> made = windows_of(kOverlayClass);
    ASSERT_EQ(made.size(), 2u);
    std::vector<RawRect> rects;
    for (HWND w : made) {
      EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), overlay_thread);
      EXPECT_EQ(layered_of(w).alpha, 128);
      EXPECT_TRUE(IsWindowVisible(w));
      rects.push_back(rect_of(w));
    }
    EXPECT_NE(std::find(rects.begin(), rects.end(), left), rects.end());
    EXPECT_NE(std::find(rects.begin(), rects.end(), right), rects.end());

    // A new level keeps the windows and changes their alpha.
    o.set_dim_level(0.3);
    o.settle();
    EXPECT_EQ(as_set(windows_of(kOverlayClass)), as_set(made));
    EXPECT_EQ(layered_of(made[0]).alpha, 77);

    // The curtain: alpha 254, the label painted through the overlay thread's loop, and the on-top ticks.
    const int raised_before = script->raise_count();
    ASSERT_TRUE(o.curtain_lease("Office, Laptop"));
    o.settle();
    EXPECT_TRUE(o.curtain_covers());
    for (HWND w : made) EXPECT_EQ(layered_of(w).alpha, 254);
    const Painted p = paint_of(made[0]);  // 768 high: sizes 21 and 14 about row 384
    EXPECT_EQ(p.at(0, 0), 0u);
    EXPECT_GT(p.brightest(353, 384), 0);
    EXPECT_GT(p.brightest(391, 426), 0);
    EXPECT_EQ(p.brightest(0, 353), 0);
    ASSERT_TRUE(eventually([&] { return script->raise_count() >= raised_before + 2 * 3; }));
    {
      Intruder other;
      ASSERT_TRUE(eventually([&] { return above(made[0], other.w) && above(made[1], other.w); }));
    }

    // A monitor gone while the curtain is up; the wake is 0x8001 posted from outside.
    script->set({left});
    ASSERT_TRUE(PostThreadMessageW(overlay_thread, 0x8001, 0, 0));
    // Applied once the new window has its alpha: it is made transparent first. The old
    // windows go one by one before it is made, so the last of them alone is no answer.
    ASSERT_TRUE(eventually([&] {
      const std::vector<HWND> now = windows_of(kOverlayClass);
      return now.size() == 1u && std::find(made.begin(), made.end(), now[0]) == made.end() &&
             layered_of(now[0]).alpha == 254;
    }));
    EXPECT_FALSE(IsWindow(made[0]));
    EXPECT_FALSE(IsWindow(made[1]));
    const std::vector<HWND> one = windows_of(kOverlayClass);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(rect_of(one[0]), left);
    EXPECT_TRUE(o.curtain_is_up());
    // And back, through the overlay's own call.
    script->set({left, right});
    o.monitors_changed();
    o.settle();
    EXPECT_EQ(windows_of(kOverlayClass).size(), 2u);
    EXPECT_TRUE(o.curtain_covers());

    // The blink turns the windows white and takes the lines away; off, the curtain is back.
    o.start_blink(true);
    ASSERT_TRUE(eventually([&] {
      const std::vector<HWND> now = windows_of(kOverlayClass);
      return !now.empty() && paint_of(now[0]).at(0, 0) == 0xFFFFFFu;
    }));
    o.start_blink(false);
    o.settle();
    const Painted back = paint_of(windows_of(kOverlayClass)[0]);
    EXPECT_EQ(back.at(0, 0), 0u);
    EXPECT_GT(back.brightest(353, 384), 0);

    // The curtain down: the windows stay, dimmed, without the lines.
    o.curtain_lease(std::nullopt);
    o.settle();
    const std::vector<HWND> dimmed = windows_of(kOverlayClass);
    ASSERT_EQ(dimmed.size(), 2u);
    EXPECT_EQ(layered_of(dimmed[0]).alpha, 77);
    EXPECT_EQ(paint_of(dimmed[0]).brightest(0, 768), 0);

    // Nothing to show: no windows; the dot is not touched.
    o.set_laser(overlay::LaserDot{true, 40, 40});
    o.set_dim_level(0);
    o.set_overlay_wanted(false);
    o.settle();
    EXPECT_TRUE(windows_of(kOverlayClass).empty());
    ASSERT_EQ(windows_of(kLaserClass).size(), 1u);
    EXPECT_TRUE(IsWindowVisible(windows_of(kLaserClass)[0]));
  }
  // Stopped: nothing of it is left.
  EXPECT_TRUE(windows_of(kOverlayClass).empty());
  EXPECT_TRUE(windows_of(kLaserClass).empty());
  EXPECT_FALSE(class_exists(kOverlayClass));
  EXPECT_FALSE(class_exists(kLaserClass));
}

}  // namespace
}  // namespace sk::windows
