// Ours first: Xlib's macros would break the project's headers.
#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/picture.h"
#include "tests/e2e/person.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace sk::e2e {
namespace {

// Saturated colours far apart from each other and from the window's greys, so that a
// picture sent as video and scaled down still reads each one as itself.
constexpr Rgb kColours[kBlockColumns * kBlockRows] = {
    {255, 0, 0},     {0, 255, 0},     {0, 0, 255},     {255, 255, 0},  {255, 0, 255},   {0, 255, 255},
    {255, 128, 0},   {128, 0, 255},   {0, 128, 255},   {255, 0, 128},  {128, 255, 0},   {0, 255, 128},
    {255, 128, 128}, {128, 255, 128}, {128, 128, 255}, {255, 255, 255}};

// Per channel, what the coding of the picture may change.
constexpr int kSlack = 48;

// Edges count as inside, unlike in overlaps(), where boxes that merely touch do not meet.
bool inside(const Box& b, float x, float y) { return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1; }

std::string text(const Rgb& c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

// How far a channel's mask sits above bit 0, to bring a masked pixel value down to a plain number:
// 0xFF0000 gives 16, 0xFF gives 0. A zero mask ends the loop at once and gives 0.
int shift_of(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}

// The mean colour of a small patch around (x, y), as the display shows it.
std::optional<Rgb> seen_at(::Display* d, int x, int y) {
  // Two pixels each way from the centre make a patch of 5 by 5, so one odd pixel from the coding
  // weighs only a twenty-fifth.
  constexpr int kHalf = 2;
  // The whole patch must lie on the display: X answers a rectangle that leaves the root window
  // with an error, and Xlib's default handler then ends the process. shows_blocks() keeps its
  // points far enough from the edge.
  XImage* img = XGetImage(d, DefaultRootWindow(d), x - kHalf, y - kHalf, 2 * kHalf + 1, 2 * kHalf + 1, AllPlanes,
                          ZPixmap);
  if (!img) return std::nullopt;
  const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
  long sum[3] = {0, 0, 0};
  for (int py = 0; py < img->height; ++py)
    for (int px = 0; px < img->width; ++px) {
      const unsigned long p = XGetPixel(img, px, py);
      sum[0] += long((p & img->red_mask) >> rs);
      sum[1] += long((p & img->green_mask) >> gs);
      sum[2] += long((p & img->blue_mask) >> bs);
    }
  const long n = long(img->width) * img->height;
  XDestroyImage(img);
  return Rgb{int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
}

}  // namespace

// Colours are stored row by row. Neither index is checked, so both must be within the grid.
Rgb block_colour(int column, int row) { return kColours[row * kBlockColumns + column]; }

// Paints the grid into a pixmap as large as the display and makes that the root window's
// background, so windows still lie over it as over a real desktop.
std::string paint_blocks(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return "cannot open display " + display;
  const int screen = DefaultScreen(d);
  const int w = DisplayWidth(d, screen), h = DisplayHeight(d, screen);
  const ::Window root = DefaultRootWindow(d);
  const Pixmap desk = XCreatePixmap(d, root, unsigned(w), unsigned(h), unsigned(DefaultDepth(d, screen)));
  GC gc = XCreateGC(d, desk, 0, nullptr);
  for (int row = 0; row < kBlockRows; ++row)
    for (int col = 0; col < kBlockColumns; ++col) {
      const Rgb c = block_colour(col, row);
      // Packs the colour as 0xRRGGBB, so 255,128,0 becomes 0xFF8000. This relies on a display with
      // eight bits a channel and red on top.
      XSetForeground(d, gc, (unsigned long)(c.r) << 16 | (unsigned long)(c.g) << 8 | (unsigned long)(c.b));
      // Each size is the next block's start less this one's, so rounding leaves no gap between
      // neighbours and the last column and row end exactly at the display's edge.
      const int x0 = col * w / kBlockColumns, y0 = row * h / kBlockRows;
      XFillRectangle(d, desk, gc, x0, y0, unsigned((col + 1) * w / kBlockColumns - x0),
                     unsigned((row + 1) * h / kBlockRows - y0));
    }
  XFreeGC(d, gc);
  // The server keeps the background once it is set; the desktop stays painted after we go.
  XSetWindowBackgroundPixmap(d, root, desk);
  XFreePixmap(d, desk);
  // Setting a background repaints nothing by itself; clearing the root is what brings the blocks
  // onto the screen.
  XClearWindow(d, root);
  XSync(d, False);
  XCloseDisplay(d);
  return {};
}

// Compares the colour at the centre of each block in sight with what was painted, and returns the
// first mismatch, or empty. `width` and `height` are the painted desktop's size and `hidden` is in
// its pixels; `shown` and `covered` are in the pixels of the watching display.
std::string shows_blocks(const std::string& watcher, const Box& shown, int width, int height,
                         const std::vector<Box>& hidden, const std::vector<Box>& covered) {
  ::Display* d = XOpenDisplay(watcher.c_str());
  if (!d) return "cannot open display " + watcher;
  // Off the display's edge (the patch included) nothing is seen.
  const Box screen{3, 3, float(DisplayWidth(d, DefaultScreen(d)) - 4), float(DisplayHeight(d, DefaultScreen(d)) - 4)};
  // Doubles as the loops' stop: once it holds a reason, no further block is looked at.
  std::string why;
  int seen = 0;
  for (int row = 0; row < kBlockRows && why.empty(); ++row)
    for (int col = 0; col < kBlockColumns && why.empty(); ++col) {
      const float bx = (col + 0.5f) * float(width) / kBlockColumns, by = (row + 0.5f) * float(height) / kBlockRows;
      bool out_of_sight = false;
      for (const Box& b : hidden) out_of_sight |= inside(b, bx, by);
      // Scales the point from the desktop into the picture. With a desktop 1920 wide shown from x
      // 100 to 580, a block centred at 960 is looked for at 960 / 1920 * 480 + 100 = 340.
      const float ax = shown.x0 + bx / float(width) * (shown.x1 - shown.x0);
      const float ay = shown.y0 + by / float(height) * (shown.y1 - shown.y0);
      for (const Box& b : covered) out_of_sight |= inside(b, ax, ay);
      out_of_sight |= !inside(screen, ax, ay);
      if (out_of_sight) continue;
      const auto got = seen_at(d, int(ax), int(ay));
      const Rgb want = block_colour(col, row);
      // Each channel is judged alone. For 255,128,0 a reading of 230,150,40 passes, being off by
      // 25, 22 and 40, while 255,0,0 fails on green, off by 128.
      if (!got) {
        why = "the display could not be read at " + std::to_string(int(ax)) + "," + std::to_string(int(ay));
      } else if (std::abs(got->r - want.r) > kSlack || std::abs(got->g - want.g) > kSlack ||
                 std::abs(got->b - want.b) > kSlack) {
        why = "where the desktop is " + text(want) + " (block " + std::to_string(col + 1) + " of row " +
              std::to_string(row + 1) + "), the picture shows " + text(*got) + " at " + std::to_string(int(ax)) + "," +
              std::to_string(int(ay));
      }
      ++seen;
    }
  XCloseDisplay(d);
  // Blocks out of sight are skipped without complaint, so a picture almost wholly covered would
  // otherwise pass with hardly anything compared.
  if (why.empty() && seen < kBlockColumns * kBlockRows / 2)
    why = "only " + std::to_string(seen) + " of the desktop's blocks are in sight in the picture";
  return why;
}

std::string keep_display(const std::string& display, const std::string& png) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return "cannot open display " + display;
  const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!img) {
    XCloseDisplay(d);
    return "display " + display + " could not be read";
  }
  const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
  // The raw file is the width and height as text on one line, then four bytes a pixel, row by row
  // from the top; 1920 by 1080 gives 8,294,400 bytes after that line.
  std::string raw = std::to_string(w) + " " + std::to_string(h) + "\n";
  raw.reserve(raw.size() + std::size_t(w) * std::size_t(h) * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      raw += char((p & img->red_mask) >> rs);
      raw += char((p & img->green_mask) >> gs);
      raw += char((p & img->blue_mask) >> bs);
      // Opaque alpha, as the display's pixels are read for their three colour channels alone.
      raw += char(255);
    }
  XDestroyImage(img);
  XCloseDisplay(d);
  std::filesystem::create_directories(std::filesystem::path(png).parent_path());
  const std::string temp = png + ".rgba";
  sk::testing::write_text(temp, raw);
  return keep_picture(temp, png);
}

// Judges by contrast alone: the darkest and lightest pixels in the box must be at least 64 apart.
// Grey 200 on grey 120 passes with 80; grey 200 on grey 150 fails with 50.
bool legible(const std::string& display, const Box& box) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const int x = int(box.x0), y = int(box.y0), w = int(box.x1 - box.x0), h = int(box.y1 - box.y0);
  const int dw = DisplayWidth(d, DefaultScreen(d)), dh = DisplayHeight(d, DefaultScreen(d));
  // An empty box, or one partly off the display, is never asked for, as the X error would end the
  // process.
  XImage* img = w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= dw && y + h <= dh
                    ? XGetImage(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap)
                    : nullptr;
  // Start values the wrong way round: with no image read, hi - lo stays -255 and the answer is
  // false.
  int lo = 255, hi = 0;
  if (img) {
    const int rs = shift_of(img->red_mask), gs = shift_of(img->green_mask), bs = shift_of(img->blue_mask);
    for (int py = 0; py < h; ++py)
      for (int px = 0; px < w; ++px) {
        const unsigned long p = XGetPixel(img, px, py);
        // Brightness weighted 3, 6 and 1 for red, green and blue, then divided by 10, so white
        // stays 255 while pure red counts 76 and pure blue 25.
        const int l = int(((p & img->red_mask) >> rs) * 3 + ((p & img->green_mask) >> gs) * 6 +
                          ((p & img->blue_mask) >> bs)) / 10;
        lo = std::min(lo, l), hi = std::max(hi, l);
      }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  // Letters stand out from what they are written on, in either theme.
  return hi - lo >= 64;
}

namespace {
// A window that goes between the tree's answer and the look at it is passed over.
int pass_over(::Display*, XErrorEvent*) { return 0; }

// The top-level windows shown on that display, bottom first, each with its box.
std::vector<std::pair<::Window, Box>> stacked(::Display* d) {
  std::vector<std::pair<::Window, Box>> out;
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  // XQueryTree lists children from the bottom of the stack up, and the callers rely on that order
  // being kept.
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes at;
      // The call gives 0 for a window that has gone meanwhile. Input-only windows draw nothing, so
      // they cannot cover anything and are left out.
      if (XGetWindowAttributes(d, children[i], &at) && at.map_state == IsViewable && at.c_class == InputOutput)
        out.push_back({children[i], {float(at.x), float(at.y), float(at.x + at.width), float(at.y + at.height)}});
    }
    if (children) XFree(children);
  }
  return out;
}

// Runs `ask` on a connection of its own to that display, its errors passed over.
template <typename F>
void on_display(const std::string& display, F&& ask) {
  ::Display* d = XOpenDisplay(display.c_str());
  // `ask` does not run without a display, so callers must set their result beforehand to what
  // "nothing found" means.
  if (!d) return;
  // Xlib's error handler belongs to the process, not to one connection, so the earlier one has to
  // be put back.
  XErrorHandler before = XSetErrorHandler(pass_over);
  ask(d);
  // Requests are buffered and their errors come late. Waiting for the server here lets them reach
  // pass_over; after the next line they would go to the earlier handler.
  XSync(d, False);
  XSetErrorHandler(before);
  XCloseDisplay(d);
}

}  // namespace

// Allows less than one pixel on each edge, since boxes may carry fractions: 10.4 matches 10, but
// 11 does not.
bool same_box(const Box& a, const Box& b) {
  return std::fabs(a.x0 - b.x0) < 1 && std::fabs(a.y0 - b.y0) < 1 && std::fabs(a.x1 - b.x1) < 1 &&
         std::fabs(a.y1 - b.y1) < 1;
}

bool same_box(const std::optional<Box>& a, const Box& b) { return a && same_box(*a, b); }

std::vector<Box> windows_on(const std::string& display) {
  std::vector<Box> out;
  on_display(display, [&](::Display* d) {
    for (const auto& [w, box] : stacked(d)) out.push_back(box);
  });
  return out;
}

std::optional<Box> window_in_front_at(const std::string& display, float x, float y) {
  std::optional<Box> out;
  on_display(display, [&](::Display* d) {
    // No stop at the first hit: the windows come bottom first, so the last one holding the point
    // is the one in front.
    for (const auto& [w, box] : stacked(d))
      if (inside(box, x, y)) out = box;
  });
  return out;
}

// Does `act` to the shown window at that box. Whether there was one.
template <typename F>
bool on_window(const std::string& display, const Box& box, F&& act) {
  bool found = false;
  on_display(display, [&](::Display* d) {
    for (const auto& [w, b] : stacked(d))
      if (same_box(b, box)) {
        // Windows sharing the same box all get `act`. The result says that a window was there, not
        // that the server granted the request, as errors are passed over.
        act(d, w);
        found = true;
      }
  });
  return found;
}

bool raise_window(const std::string& display, const Box& box) {
  return on_window(display, box, [](::Display* d, ::Window w) { XRaiseWindow(d, w); });
}

bool focus_window(const std::string& display, const Box& box) {
  // Should the window go away later, the keyboard falls to its parent.
  return on_window(display, box, [](::Display* d, ::Window w) { XSetInputFocus(d, w, RevertToParent, CurrentTime); });
}

// Empty when the keyboard is on no window, follows the pointer, or sits under a top-level window
// that stacked() does not list.
std::optional<Box> keyboard_window(const std::string& display) {
  std::optional<Box> out;
  on_display(display, [&](::Display* d) {
    ::Window focus = None, root = DefaultRootWindow(d), parent = None, *children = nullptr;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    // The keyboard may sit on a window inside the shown one: its top-level window is the one.
    for (::Window w = focus; w != None && w != PointerRoot && w != root; w = parent) {
      unsigned n = 0;
      if (!XQueryTree(d, w, &root, &parent, &children, &n)) break;
      if (children) XFree(children);
      // Not yet directly under the root: `continue` runs the loop's step, w = parent, and so
      // climbs one level.
      if (parent != root) continue;
      for (const auto& [shown, box] : stacked(d))
        if (shown == w) out = box;
      break;
    }
  });
  return out;
}

// x and y are the new top left corner on the display. Windows are found by their box, so a later
// call has to give the moved one.
bool move_window(const std::string& display, const Box& box, int x, int y) {
  return on_window(display, box, [&](::Display* d, ::Window w) { XMoveWindow(d, w, x, y); });
}

namespace {

bool overlaps(const Box& a, const Box& b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; }

Box grown(const Box& b, float by) { return {b.x0 - by, b.y0 - by, b.x1 + by, b.y1 + by}; }

// What the window draws over its picture: the bar's items, on the display.
std::vector<Box> over_picture(const Drawn& d, const DrawnItem& picture) {
  std::vector<Box> out;
  // The picture is itself among the items and must be left out, or it would cover all of its own
  // blocks. The margin of 6 exceeds the 2 pixels a patch reaches from its centre.
  for (const DrawnItem& it : d.items)
    if (it.kind != "custom" || it.text != "watched screen")
      if (overlaps(it.screen, picture.screen)) out.push_back(grown(it.screen, 6));
  return out;
}

}  // namespace

// Birch's own window and pointer hide part of Birch's desktop.
std::string blocks_shown(Journey& j, const std::string& window, const std::string& where) {
  // Stands until both windows have drawn; after that each try overwrites it, so a failure reports
  // the latest comparison.
  std::string why = "it never drew the picture";
  const bool held = wait_until(
      [&] {
        // Windows, picture and pointer are read afresh on each try, as any of them may move while
        // the video catches up.
        auto d = j.a.drawn(window);
        auto pic = d ? item("watched screen", "custom", Part::Any)(*d) : std::nullopt;
        auto bd = j.b.drawn();
        if (!pic || !bd) return false;
        const Pointer bp = j.b.screen->pointer();
        // Forty pixels each way around the pointer: at 500,300 it hides 460 to 540 across and 260
        // to 340 down.
        const Box b_pointer{float(bp.x - 40), float(bp.y - 40), float(bp.x + 40), float(bp.y + 40)};
        why = shows_blocks(j.args().display_a, pic->screen, j.b.screen->width(), j.b.screen->height(),
                           {grown(bd->window, 8), b_pointer}, over_picture(*d, *pic));
        return why.empty();
      },
      kWait);
  if (held) return {};
  (void)keep_display(j.args().display_a, j.a.run + "/shots/alder-display.png");
  return where + " does not show Birch's screen: " + why;
}

}  // namespace sk::e2e
