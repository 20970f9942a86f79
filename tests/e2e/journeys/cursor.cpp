// Alder's own cursor while the pointer is away. Alder's server keeps its framebuffer
// in a file and draws the classic cursor into it, as a person sees it on the screen;
// XFixes alone cannot tell, as it names the cursor the server would show, hidden or
// not. With "Hide this cursor while away" on, as it comes, the cursor is drawn at
// Alder's pointer at home, gone while the pointer is on Birch, and back once it comes
// home. Clicked off, the cursor stays drawn while the pointer is on Birch.

#include <cstdint>
#include <fstream>
#include <thread>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

#include <X11/extensions/Xfixes.h>

namespace sk::e2e {
namespace {

const char* const kSwitch = "Hide this cursor while away";
const char* const kHint = "Hides the local pointer while it is on another computer.";

// How many reads of the framebuffer, a little apart, must all lack the cursor before
// it counts as hidden: the server takes its drawn cursor off for a moment while it
// paints beneath it.
constexpr int kHiddenReads = 20;
constexpr auto kBetweenReads = 50ms;

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The server's framebuffer, as the XWD file it keeps it in.
class Framebuffer {
 public:
  explicit Framebuffer(std::string path) : path_(std::move(path)) {}

  // Reads it now. Why it cannot be read as 32-bit pixels, or empty.
  std::string read() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return "there is no framebuffer file " + path_;
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes_.size() < 100) return "the framebuffer file " + path_ + " is too short for its header";
    const auto* h = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::uint32_t header = be32(h), version = be32(h + 4);
    width_ = int(be32(h + 16));
    height_ = int(be32(h + 20));
    const std::uint32_t bpp = be32(h + 44), line = be32(h + 48), colours = be32(h + 76);
    if (version != 7 || bpp != 32)
      return "the framebuffer file " + path_ + " is not a 32-bit XWD picture (version " + std::to_string(version) +
             ", " + std::to_string(bpp) + " bits a pixel)";
    // Each colour entry is 12 bytes.
    offset_ = std::size_t(header) + std::size_t(colours) * 12;
    line_ = line;
    if (bytes_.size() < offset_ + std::size_t(line_) * std::size_t(height_))
      return "the framebuffer file " + path_ + " is shorter than its picture";
    return {};
  }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // The pixel's red, green and blue, as 0xRRGGBB; the file keeps it least significant byte first.
  std::uint32_t rgb(int x, int y) const {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data()) + offset_ + std::size_t(y) * line_ +
                    std::size_t(x) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }

 private:
  std::string path_;
  std::string bytes_;
  std::size_t offset_ = 0;
  std::uint32_t line_ = 0;
  int width_ = 0, height_ = 0;
};

// Alder's display as XFixes tells its cursor: the picture and where the pointer is.
class CursorWatch {
 public:
  static std::unique_ptr<CursorWatch> open(const std::string& display, std::string& why) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (!d) return why = "cannot open " + display + " to ask for its cursor", nullptr;
    int event = 0, error = 0;
    if (!XFixesQueryExtension(d, &event, &error)) {
      XCloseDisplay(d);
      return why = display + " has no XFixes to name its cursor", nullptr;
    }
    return std::unique_ptr<CursorWatch>(new CursorWatch(d));
  }
  ~CursorWatch() { XCloseDisplay(d_); }

  // Whether the framebuffer holds the cursor at the pointer: every wholly opaque pixel
  // of the cursor's picture that falls on the screen is drawn there as it is. Empty
  // `why` unless the cursor or the framebuffer could not be read.
  bool drawn(Framebuffer& fb, std::string& why) {
    XFixesCursorImage* c = XFixesGetCursorImage(d_);
    if (!c) return why = "XFixes gives no cursor picture", false;
    if (why = fb.read(); !why.empty()) {
      XFree(c);
      return false;
    }
    int opaque = 0, same = 0;
    const int c_w = c->width, c_h = c->height, c_x = c->x, c_y = c->y;
    for (int y = 0; y < c->height; ++y)
      for (int x = 0; x < c->width; ++x) {
        // Xlib hands each 32-bit pixel over in a long, sign and all.
        const std::uint32_t argb = std::uint32_t(c->pixels[y * c->width + x]);
        if ((argb >> 24) != 0xff) continue;
        const int sx = c->x - c->xhot + x, sy = c->y - c->yhot + y;
        if (!fb.inside(sx, sy)) continue;
        ++opaque;
        same += fb.rgb(sx, sy) == (argb & 0xffffff);
      }
    XFree(c);
    if (opaque < 8)
      return why = "the cursor at Alder's pointer (" + std::to_string(c_w) + "x" + std::to_string(c_h) + " at " +
                   std::to_string(c_x) + "," + std::to_string(c_y) + ") has " + std::to_string(opaque) +
                   " opaque pixels on the screen, too few to tell it by",
             false;
    return same == opaque;
  }

 private:
  explicit CursorWatch(::Display* d) : d_(d) {}
  ::Display* d_;
};

std::string shows_cursor(CursorWatch& w, Framebuffer& fb, const std::string& when) {
  std::string why;
  if (wait_until([&] { return w.drawn(fb, why) || !why.empty(); }, kWait) && why.empty()) return {};
  return why.empty() ? when + ", Alder's screen does not show its cursor at its pointer" : why;
}

std::string no_cursor(CursorWatch& w, Framebuffer& fb, const std::string& when) {
  std::string why;
  for (int i = 0; i < kHiddenReads; ++i) {
    if (w.drawn(fb, why)) return when + ", Alder's screen still shows its cursor at its pointer";
    if (!why.empty()) return why;
    std::this_thread::sleep_for(kBetweenReads);
  }
  return {};
}

// Over at the edge, the cursor is gone; home again, it is back (when `hidden`), or it
// stays drawn all along.
std::string away_and_home(Person& a, Person& b, Edge side, CursorWatch& w, Framebuffer& fb, bool hidden) {
  if (auto why = shows_cursor(w, fb, "at home"); !why.empty()) return why;
  if (auto why = crosses_at(a, b, side); !why.empty()) return why;
  const std::string away = "with the pointer on Birch";
  if (auto why = hidden ? no_cursor(w, fb, away) : shows_cursor(w, fb, away); !why.empty()) return why;
  if (auto why = comes_back_over(a, b, side); !why.empty()) return why;
  return shows_cursor(w, fb, "once the pointer came home");
}

std::string cursor(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  Framebuffer fb(j.args().run + "/fb-a/Xvfb_screen0");
  if (auto why = fb.read(); !why.empty()) return why;
  std::string why;
  auto watch = CursorWatch::open(j.args().display_a, why);
  if (!watch) return why;
  if (why = j.start_paired("SKERRIVALE_TAB=settings"); !why.empty()) return why;
  const std::optional<Edge> side = wait_edge_towards(a, b);
  if (!side) return "the settings files do not place Birch beyond an edge of Alder";

  const Find sw = any_item(kSwitch, "switch", Part::Page);
  if (why = scroll_to(a, std::string("the switch \"") + kSwitch + "\"", sw); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, kHint); }, kWait))
    return std::string("Alder's Pointer section does not say \"") + kHint + "\"";
  if (switch_shown(a, kSwitch) != true) return std::string("\"") + kSwitch + "\" is not on as the program comes";

  if (why = away_and_home(a, b, *side, *watch, fb, true); !why.empty()) return why;
  j.say(std::string("\"") + kSwitch + "\" on: Alder's cursor is drawn at home, gone while the pointer is on Birch, "
        "and drawn again once it came home");

  if (why = switch_to(a, kSwitch, "hide_cursor", false); !why.empty()) return why;
  if (why = away_and_home(a, b, *side, *watch, fb, false); !why.empty()) return why;
  j.say(std::string("\"") + kSwitch + "\" clicked off: Alder's cursor stays drawn while the pointer is on Birch");
  return {};
}

const bool registered = add_journey("cursor", cursor);

}  // namespace
}  // namespace sk::e2e
