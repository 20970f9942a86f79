#pragma once
// The layout of screens: every computer's monitors in its own coordinates,
// placed in one plane by one offset per computer. Sums of coordinates and
// sizes saturate at the 32-bit limits instead of wrapping.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/config/config.h"
#include "core/device/device_info.h"

namespace sk::layout {

inline std::int32_t sat(std::int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}
inline std::int32_t sat_add(std::int32_t a, std::int32_t b) { return sat(std::int64_t{a} + b); }
inline std::int32_t sat_sub(std::int32_t a, std::int32_t b) { return sat(std::int64_t{a} - b); }
inline std::int32_t right(const RawRect& r) { return sat_add(r.x, r.w); }
inline std::int32_t bottom(const RawRect& r) { return sat_add(r.y, r.h); }
inline std::int32_t last_col(const RawRect& r) { return std::max(r.x, right(r) - 1); }
inline std::int32_t last_row(const RawRect& r) { return std::max(r.y, bottom(r) - 1); }
inline bool contains(const RawRect& r, double px, double py) {
  return px >= r.x && px < right(r) && py >= r.y && py < bottom(r);
}
inline bool contains(const RawRect& r, Point p) { return contains(r, p.x, p.y); }
inline RawRect moved(const RawRect& r, std::int32_t dx, std::int32_t dy) {
  return RawRect{sat_add(r.x, dx), sat_add(r.y, dy), r.w, r.h};
}
inline double dist2(Point a, Point b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

struct PlacedScreen {
  RawRect own;     // in its computer's own coordinates
  RawRect placed;  // in the layout
  bool shown = false;  // placed where another computer's monitor shows it
};

struct PlacedComputer {
  std::vector<PlacedScreen> screens;
  const DeviceInfo* device = nullptr;
  RawOffset offset;
};

// The monitors that take part in the layout: those that show no other
// computer's screen; a computer without monitors that accepts input offers its
// shared screens instead.
template <typename F>
void for_each_own(const DeviceInfo& d, F&& f) {
  if (d.monitors.empty()) {
    if (d.accepts_input)
      for (const Monitor& m : d.shared_screens) f(m);
    return;
  }
  for (const Monitor& m : d.monitors)
    if (!m.shows) f(m);
}

std::vector<const Monitor*> own_monitors(const DeviceInfo& d);
bool has_own_monitors(const DeviceInfo& d);
bool on_own_monitor(const DeviceInfo& d, Point p);
RawRect own_bounds(const DeviceInfo& d);
RawRect bounds_of(const std::vector<RawRect>& rects);
// The nearest point of the rectangle to p.
Point nearest_point(const RawRect& r, Point p);
// A pointer step from start to target kept on the computer's own monitors.
Point clamp_move(const DeviceInfo& d, Point start, Point target);

PlacedComputer monitor_boxes(const DeviceInfo& d, std::int32_t ox, std::int32_t oy);
// The screen holding the point, else the nearest; null without screens.
const PlacedScreen* box_at_placed(const PlacedComputer& c, Point p);
const PlacedScreen* box_at_local(const PlacedComputer& c, Point p);
Point local_to_layout(const PlacedComputer& c, Point p);
Point layout_to_local(const PlacedComputer& c, Point p);
RawRect boxes_bounds(const PlacedComputer& c);

// The offset by which every matched own monitor moved, when there is one.
std::optional<std::pair<std::int32_t, std::int32_t>> common_shift(const std::vector<Monitor>& old_list,
                                                                  const std::vector<Monitor>& new_list);

// Moves the layout's stamp forward from the clock reading now_ms.
void touch_stamp(Layout& layout, std::uint64_t now_ms);
// Gives a computer without a position one, right of everything placed; the stamp moves
// on by one only.
bool place_new_computer(Layout& layout, const DeviceInfo& d, const std::vector<const DeviceInfo*>& others,
                        std::uint64_t now_ms);

// Arrangement geometry.
bool in_dead_corner(const std::vector<RawRect>& rects, Point p, std::uint8_t mask, double size);
std::pair<std::int32_t, std::int32_t> push_out_of_overlaps(RawRect r, const std::vector<RawRect>& others);
std::pair<std::int32_t, std::int32_t> snap_to_edges(const RawRect& r, const std::vector<RawRect>& others,
                                                    std::int32_t distance);
// Where a screen w by h goes so that it lies against A (this computer's monitors on
// its desktop) on the side where C (a placed monitor in the layout) lies from B (A at
// this computer's place in the layout): the top-left corner, in A's coordinates.
std::pair<std::int32_t, std::int32_t> place_beside(const RawRect& a, const RawRect& b, const RawRect& c,
                                                   std::int32_t w, std::int32_t h);

}  // namespace sk::layout
