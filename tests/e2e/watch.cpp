// B watches A's screen: colour bars drawn on display A, B's whole window started
// over B's socket with SKERRIVALE_WATCH naming A, and its own picture of itself
// (SKERRIVALE_SCREENSHOT) read back for the bars.

// Ours first: Xlib's macros (Bool, Status, None) would break the project's headers.
#include "tests/e2e/watch.h"

#include <array>
#include <cstdlib>
#include <filesystem>

#include "core/config/files/test_dir.h"
#include "tests/e2e/process.h"

#include <X11/Xlib.h>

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

// "W H\n" and the RGBA rows, as the window writes them.
std::optional<Shot> read_shot(const std::string& path) {
  const std::string text = sk::testing::read_text(path);
  const auto nl = text.find('\n');
  Shot s;
  if (nl == std::string::npos || std::sscanf(text.c_str(), "%d %d", &s.width, &s.height) != 2) return std::nullopt;
  if (s.width <= 0 || s.height <= 0 || text.size() - nl - 1 != std::size_t(s.width) * std::size_t(s.height) * 4)
    return std::nullopt;
  s.rgba = text.substr(nl + 1);
  return s;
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
  std::filesystem::remove(run.shot);
  Program window("B's window", run.window_b, run.log);
  window.start();
  // The window pictures itself once, a fixed time after its first frame, and says so when written.
  auto written = [&] { return sk::testing::read_text(run.log).find("screenshot written to") != std::string::npos; };
  if (!wait_until([&] { return written() || !window.running(); }, 45s) || !written()) {
    window.stop();
    return "B's window wrote no picture of itself to " + run.shot;
  }
  window.stop();
  // B's other window (the driver's) still counts as showing the watch: it is ended as a person would.
  run.b.send(R"("StopWatching")");
  if (!run.b.wait_view([](const ui::View& v) { return !v.status.watching; }, 10s)) return "B kept watching A";
  auto shot = read_shot(run.shot);
  if (!shot) return "B's window wrote no readable picture to " + run.shot;
  return check_bars(*shot);
}

}  // namespace sk::e2e
