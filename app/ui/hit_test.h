#pragma once
// A frameless window's own frame: where a press resizes the window, where it
// moves it, and the pointer shape over each resize border.

#include <cstdint>

#include "app/ui/ui.h"

namespace sk::ui {

enum class Border : std::uint8_t { None, NorthWest, NorthEast, SouthWest, SouthEast, North, South, West, East };

// Corners reach 14 points along an edge, edges 5 points in; strictly inside.
Border resize_border(Rect area, Vec2 pointer);

// The shape that shows a resize from that border; the arrow for none.
CursorShape resize_cursor(Border border);

// Where a press lands in a frameless window `size` points large: on a resize
// border while the window has them (neither full screen nor maximised), else on
// a place that moves the window, else on the window's own contents.
struct WindowHit {
  enum class Kind : std::uint8_t { Contents, Move, Resize } kind = Kind::Contents;
  Border border = Border::None;
  friend bool operator==(const WindowHit&, const WindowHit&) = default;
};
WindowHit window_hit(Vec2 size, Vec2 point, bool borders, bool on_drag_area);

}  // namespace sk::ui
