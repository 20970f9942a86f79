/*
 * Geometry and timing helpers for a window that shows another computer's screen. They tell which
 * border a pointer is on, turn a window's position and size into a comparable WatchPlace, and
 * report when that place has stayed unchanged for a second. PlaceRest keeps the last place and its
 * start time, so its looks must be given times from one clock.
 */
#include "app/gui/watch_frame.h"

#include <cmath>
#include <limits>

namespace sk::ui::watch {

// Corners come first because their zones overlap the edges. Each reaches 14 along an edge and 5
// inwards: with the corner at (0, 0), (10, 3) is NorthWest, while (20, 3) in a wide window is
// North.
Border resize_border(Rect a, Vec2 p) {
  const float l = a.min.x, t = a.min.y, r = a.max.x, b = a.max.y;
  const float x = p.x, y = p.y;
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

bool view_is_bare(const View& v) {
  return v.status.driver.has_value() && v.status.mirroring.empty() && v.status.watching &&
         v.status.watching->plan.has_value();
}

std::int32_t round_to_i32(double v) {
  // NaN would pass both range checks below, and converting it or an out-of-range double to an
  // integer is undefined.
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(r);
}

namespace {

float whole(float v) { return std::isfinite(v) ? std::round(v) : 0.f; }

}  // namespace

// Only the position is scaled: 100.5 points at 1.5 gives 150.75, stored as 151. The inner size is
// rounded without scaling.
WatchPlace place_of(Rect outer, Vec2 inner, float ppp) {
  return {round_to_i32(double(outer.min.x) * ppp), round_to_i32(double(outer.min.y) * ppp), whole(inner.x), whole(inner.y), ppp};
}

// A first look or any change restarts the second. After 0.4 seconds at rest the answer is "not
// yet, 0.6 to go"; from 1.0 on, every look says rested until the place changes.
PlaceRest::Step PlaceRest::look(const WatchPlace& now, double time) {
  if (!since || !last || *last != now) {
    last = now;
    since = time;
    return {false, 1.0};
  }
  double rested = time - *since;
  if (rested >= 1.0) return {true, std::nullopt};
  return {false, 1.0 - rested};
}

}  // namespace sk::ui::watch
