/*
 * Finds which part of a frameless window lies under a point, and which pointer shape belongs to a
 * border. window_hit asks resize_border first and turns to the drag area when no border is hit.
 */
#include "app/ui/hit_test.h"

namespace sk::ui {

Border resize_border(Rect a, Vec2 p) {
  const float l = a.min.x, t = a.min.y, r = a.max.x, b = a.max.y;
  const float x = p.x, y = p.y;
  // Corners go first because their points also lie in an edge strip: with the window's corner at
  // 0,0 the point 10,2 is NorthWest, though the North test further down would match it too.
  if ((x < l + 14 && y < t + 5) || (x < l + 5 && y < t + 14)) return Border::NorthWest;
  if ((x > r - 14 && y < t + 5) || (x > r - 5 && y < t + 14)) return Border::NorthEast;
  if ((x < l + 14 && y > b - 5) || (x < l + 5 && y > b - 14)) return Border::SouthWest;
  if ((x > r - 14 && y > b - 5) || (x > r - 5 && y > b - 14)) return Border::SouthEast;
  if (y < t + 5) return Border::North;
  if (y > b - 5) return Border::South;
  if (x < l + 5) return Border::West;
  if (x > r - 5) return Border::East;
  return Border::None;
}

CursorShape resize_cursor(Border border) {
  switch (border) {
    case Border::North:
    case Border::South: return CursorShape::ResizeNS;
    case Border::East:
    case Border::West: return CursorShape::ResizeEW;
    case Border::NorthEast:
    case Border::SouthWest: return CursorShape::ResizeNESW;
    case Border::NorthWest:
    case Border::SouthEast: return CursorShape::ResizeNWSE;
    case Border::None: break;
  }
  return CursorShape::Arrow;
}

WindowHit window_hit(Vec2 size, Vec2 point, bool borders, bool on_drag_area) {
  if (borders) {
    // The point is relative to the window, so its rectangle starts at 0,0.
    Border b = resize_border({{0, 0}, size}, point);
    if (b != Border::None) return {WindowHit::Kind::Resize, b};
  }
  if (on_drag_area) return {WindowHit::Kind::Move, Border::None};
  return {};
}

}  // namespace sk::ui
