#pragma once
// What a window drew, as it writes it where SKERRIVALE_ITEMS points: each item's
// text, kind and rectangle, read back in window pixels and on the screen.

#include <optional>
#include <string>
#include <vector>

namespace sk::e2e {

struct Box {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float cx() const { return (x0 + x1) / 2; }
  float cy() const { return (y0 + y1) / 2; }
};

struct DrawnItem {
  std::string text;
  std::string kind;  // "button", "label", "custom", ... as the facade names them
  Box rect;          // window pixels
  Box screen;        // the same on the display
  bool enabled = true;
  bool selected = false;
  std::string hover;  // the text resting the pointer on it shows, if any
  bool menu = false;  // a button whose click opens a menu
  std::string window;  // whose items file it came from: "" for the main window, "report", "screen"
};

struct Drawn {
  float pixels_per_point = 1;
  Box window;  // the window's inside on the display
  // Whether the item lies wholly inside the window, where a click reaches it.
  bool visible(const DrawnItem& it) const {
    return it.screen.x0 >= window.x0 && it.screen.y0 >= window.y0 && it.screen.x1 <= window.x1 &&
           it.screen.y1 <= window.y1;
  }
  std::vector<DrawnItem> items;
  // The colour behind this frame ("#RRGGBB"), and the one behind the window's first
  // frame followed by each change since.
  std::string background;
  std::vector<std::string> backgrounds;
  std::string line;  // as read, to tell one drawing from the next
};

// None while the file is missing or does not read.
std::optional<Drawn> read_drawn(const std::string& path);

// The words a person reads as an item's name: the nearest label left of it on its line,
// else the nearest just above it, as a field's row names it; empty when none is near.
std::string caption_of(const Drawn& d, const DrawnItem& it);

// "kind 'text'" per item, one a line, for a failed step.
std::string drawn_text(const Drawn& d);

}  // namespace sk::e2e
