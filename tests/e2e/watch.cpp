// B watches A's screen: colour bars drawn on display A, B's whole window started
// over B's socket with SKERRIVALE_WATCH naming A, and display B read back until
// that window shows the bars.

// Ours first: Xlib's macros (Bool, Status, None) would break the project's headers.
#include "tests/e2e/watch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/e2e/process.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sk::e2e {
namespace {

constexpr std::array<std::uint32_t, 8> kBars = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                                0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// Full-height bars across display A.
std::string draw_bars(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return "cannot open display " + display;
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  for (int i = 0; i < 8; ++i) {
    XSetForeground(d, gc, kBars[std::size_t(i)]);
    XFillRectangle(d, DefaultRootWindow(d), gc, i * w / 8, 0, unsigned(w / 8 + 1), unsigned(h));
  }
  XFreeGC(d, gc);
  XCloseDisplay(d);
  return {};
}

// Pointers drawn over the picture would hide a bar's centre: each waits where no centre is.
std::string move_pointer(const std::string& display, int x, int y) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return "cannot open display " + display;
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
  XCloseDisplay(d);
  return {};
}

struct Shot {
  int width = 0, height = 0;
  std::string rgba;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgba.data()) + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
  }
};

// A window that goes between the tree's answer and the read is an error to pass over.
int ignore_error(::Display*, XErrorEvent*) { return 0; }

int shift_of(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}

// What display B shows of the largest window mapped on its root: B's window, the
// only one there. Empty, with why, when there is none or it cannot be read.
std::optional<Shot> read_window(::Display* d, std::string& why) {
  XErrorHandler before = XSetErrorHandler(ignore_error);
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, best = 0;
  unsigned n = 0;
  XWindowAttributes best_at{};
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes at;
      if (!XGetWindowAttributes(d, children[i], &at) || at.map_state != IsViewable || at.c_class != InputOutput)
        continue;
      if (!best || long(at.width) * at.height > long(best_at.width) * best_at.height) best = children[i], best_at = at;
    }
    if (children) XFree(children);
  }
  std::optional<Shot> shot;
  // The part of it on the screen, read from the root: what a person would see.
  const int x0 = std::max(0, best_at.x), y0 = std::max(0, best_at.y);
  const int x1 = std::min(DisplayWidth(d, DefaultScreen(d)), best_at.x + best_at.width);
  const int y1 = std::min(DisplayHeight(d, DefaultScreen(d)), best_at.y + best_at.height);
  if (!best || x1 <= x0 || y1 <= y0) {
    why = "no window on display B";
  } else if (XImage* img = XGetImage(d, root, x0, y0, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap)) {
    Shot s;
    s.width = x1 - x0, s.height = y1 - y0;
    s.rgba.resize(std::size_t(s.width) * std::size_t(s.height) * 4);
    const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        char* o = s.rgba.data() + (std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4;
        o[0] = char((p & img->red_mask) >> rs), o[1] = char((p & img->green_mask) >> gs);
        o[2] = char((p & img->blue_mask) >> bs), o[3] = char(255);
      }
    XDestroyImage(img);
    shot = std::move(s);
  } else {
    why = "display B's window could not be read";
  }
  XSync(d, False);
  XSetErrorHandler(before);
  return shot;
}

bool near(const unsigned char* p, std::uint32_t rgb) {
  const int want[3] = {int(rgb >> 16) & 255, int(rgb >> 8) & 255, int(rgb) & 255};
  for (int c = 0; c < 3; ++c)
    if (std::abs(int(p[c]) - want[c]) > 4) return false;
  return true;
}

// The picture is found by its yellow bar, the only one of that colour on the window;
// every bar's centre must then read its own colour.
std::string check_bars(const Shot& s) {
  int x0 = s.width, x1 = -1, y0 = s.height, y1 = -1;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (near(s.at(x, y), kBars[1])) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  if (x1 < 0) return "no yellow bar in B's window";
  const double bar = x1 - x0 + 1, left = x0 - bar;
  const int cy = (y0 + y1) / 2;
  if (bar < 8 || left < 0 || left + 8 * bar > s.width + 1)
    return "the yellow bar is " + std::to_string(int(bar)) + " pixels wide at " + std::to_string(x0);
  for (std::size_t i = 0; i < kBars.size(); ++i) {
    const int cx = int(left + (double(i) + 0.5) * bar);
    const unsigned char* p = s.at(cx, cy);
    if (!near(p, kBars[i]))
      return "bar " + std::to_string(i) + " reads " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
             std::to_string(p[2]) + " at " + std::to_string(cx) + "," + std::to_string(cy);
  }
  return {};
}

}  // namespace

std::string watch_bars(const WatchRun& run) {
  if (auto why = draw_bars(run.display_a); !why.empty()) return why;
  // A's low between two bars; B's over the window's side panel, away from its left edge.
  if (auto why = move_pointer(run.display_a, 960, 1060); !why.empty()) return why;
  if (auto why = move_pointer(run.display_b, 100, 650); !why.empty()) return why;
  ::Display* d = XOpenDisplay(run.display_b.c_str());
  if (!d) return "cannot open display " + run.display_b;
  Program window("B's window", run.window_b, run.log);
  window.start();
  // The watched picture comes when the watch is set up and the first frame decoded,
  // which a busy machine takes its time over: B's display is read until it shows the
  // bars, and the last reason it did not is the failure.
  std::string why = "B's window showed nothing";
  const auto began = Clock::now(), end = began + 60s;
  for (;;) {
    if (!window.running()) {
      why = "B's window ended before it showed A's bars; last seen: " + why;
      break;
    }
    std::string seen;
    if (auto shot = read_window(d, seen)) seen = check_bars(*shot);
    why = seen;
    if (why.empty() || Clock::now() >= end) break;
    std::this_thread::sleep_for(250ms);
  }
  const auto took = std::chrono::duration<double>(Clock::now() - began).count();
  XCloseDisplay(d);
  window.stop();
  if (!why.empty()) return why;
  std::printf("sk-e2e (x11): B's window showed A's bars %.1f s after it started\n", took);
  // B's other window (the driver's) still counts as showing the watch: it is ended as a person would.
  run.b.send(R"("StopWatching")");
  if (!run.b.wait_view([](const ui::View& v) { return !v.status.watching; }, 10s)) return "B kept watching A";
  return {};
}

}  // namespace sk::e2e
