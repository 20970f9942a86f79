#include "core/engine/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sk::layout {

std::vector<const Monitor*> own_monitors(const DeviceInfo& d) {
  std::vector<const Monitor*> out;
  for_each_own(d, [&](const Monitor& m) { out.push_back(&m); });
  return out;
}

bool has_own_monitors(const DeviceInfo& d) {
  bool any = false;
  for_each_own(d, [&](const Monitor&) { any = true; });
  return any;
}

bool on_own_monitor(const DeviceInfo& d, Point p) {
  bool on = false;
  for_each_own(d, [&](const Monitor& m) { on = on || contains(m.rect, p); });
  return on;
}

namespace {

struct BoundsAcc {
  bool any = false;
  std::int32_t l = 0, t = 0, r = 0, b = 0;
  RawRect first;
  int count = 0;
  void add(const RawRect& x) {
    if (!any) {
      any = true;
      first = x;
      l = x.x;
      t = x.y;
      r = right(x);
      b = bottom(x);
    } else {
      l = std::min(l, x.x);
      t = std::min(t, x.y);
      r = std::max(r, right(x));
      b = std::max(b, bottom(x));
    }
    ++count;
  }
  RawRect get() const {
    if (!any) return RawRect{};
    if (count == 1) return first;
    return RawRect{l, t, sat_sub(r, l), sat_sub(b, t)};
  }
};

}  // namespace

RawRect own_bounds(const DeviceInfo& d) {
  BoundsAcc acc;
  for_each_own(d, [&](const Monitor& m) { acc.add(m.rect); });
  return acc.get();
}

RawRect bounds_of(const std::vector<RawRect>& rects) {
  BoundsAcc acc;
  for (const auto& r : rects) acc.add(r);
  return acc.get();
}

Point nearest_point(const RawRect& r, Point p) {
  double hx = static_cast<double>(last_col(r));
  double hy = static_cast<double>(last_row(r));
  double x = p.x < r.x ? r.x : (p.x > hx ? hx : p.x);
  double y = p.y < r.y ? r.y : (p.y > hy ? hy : p.y);
  if (std::isnan(p.x)) x = r.x;
  if (std::isnan(p.y)) y = r.y;
  return {x, y};
}

Point clamp_move(const DeviceInfo& d, Point start, Point target) {
  if (on_own_monitor(d, target)) return target;
  // (a) the nearest point of one monitor.
  const Monitor* holder = nullptr;
  const Monitor* only = nullptr;
  const Monitor* closest = nullptr;
  double closest_d = std::numeric_limits<double>::infinity();
  int count = 0;
  for_each_own(d, [&](const Monitor& m) {
    ++count;
    only = &m;
    if (!holder && contains(m.rect, start)) holder = &m;
    double dd = dist2(nearest_point(m.rect, target), target);
    if (!closest || dd < closest_d) {
      closest = &m;
      closest_d = dd;
    }
  });
  if (count == 0) return start;
  const Monitor* pick = holder ? holder : (count == 1 ? only : closest);
  Point best = nearest_point(pick->rect, target);
  double best_d = dist2(best, target);
  Point b{target.x, start.y}, c{start.x, target.y};
  if (on_own_monitor(d, b) && dist2(b, target) < best_d) {
    best = b;
    best_d = dist2(b, target);
  }
  if (on_own_monitor(d, c) && dist2(c, target) < best_d) best = c;
  return best;
}

PlacedComputer monitor_boxes(const DeviceInfo& d, std::int32_t ox, std::int32_t oy) {
  PlacedComputer pc;
  pc.device = &d;
  pc.offset = RawOffset{ox, oy};
  for_each_own(d, [&](const Monitor& m) { pc.screens.push_back({m.rect, moved(m.rect, ox, oy), false}); });
  return pc;
}

namespace {

template <typename Pick>
const PlacedScreen* box_at(const PlacedComputer& c, Point p, Pick rect_of) {
  if (c.screens.empty()) return nullptr;
  for (const auto& s : c.screens)
    if (contains(rect_of(s), p)) return &s;
  if (c.screens.size() == 1) return &c.screens[0];
  const PlacedScreen* best = nullptr;
  double best_d = 0;
  for (const auto& s : c.screens) {
    double dd = dist2(nearest_point(rect_of(s), p), p);
    if (!best || dd < best_d) {
      best = &s;
      best_d = dd;
    }
  }
  return best;
}

}  // namespace

const PlacedScreen* box_at_placed(const PlacedComputer& c, Point p) {
  return box_at(c, p, [](const PlacedScreen& s) -> const RawRect& { return s.placed; });
}

const PlacedScreen* box_at_local(const PlacedComputer& c, Point p) {
  return box_at(c, p, [](const PlacedScreen& s) -> const RawRect& { return s.own; });
}

Point local_to_layout(const PlacedComputer& c, Point p) {
  const PlacedScreen* s = box_at_local(c, p);
  if (!s) return {p.x + c.offset.x, p.y + c.offset.y};
  double fx = s->own.w >= 1 ? double(s->placed.w) / s->own.w : 1.0;
  double fy = s->own.h >= 1 ? double(s->placed.h) / s->own.h : 1.0;
  return {s->placed.x + (p.x - s->own.x) * fx, s->placed.y + (p.y - s->own.y) * fy};
}

Point layout_to_local(const PlacedComputer& c, Point p) {
  const PlacedScreen* s = box_at_placed(c, p);
  if (!s) return {p.x - c.offset.x, p.y - c.offset.y};
  double gx = s->placed.w >= 1 ? double(s->own.w) / s->placed.w : 1.0;
  double gy = s->placed.h >= 1 ? double(s->own.h) / s->placed.h : 1.0;
  return {s->own.x + (p.x - s->placed.x) * gx, s->own.y + (p.y - s->placed.y) * gy};
}

RawRect boxes_bounds(const PlacedComputer& c) {
  BoundsAcc acc;
  for (const auto& s : c.screens) acc.add(s.placed);
  return acc.get();
}

std::optional<std::pair<std::int32_t, std::int32_t>> common_shift(const std::vector<Monitor>& old_list,
                                                                  const std::vector<Monitor>& new_list) {
  std::optional<std::pair<std::int32_t, std::int32_t>> shift;
  bool matched = false;
  for (const Monitor& o : old_list) {
    if (o.shows) continue;
    int same_old = 0, same_new = 0;
    const Monitor* n = nullptr;
    for (const Monitor& x : old_list)
      if (!x.shows && x.name == o.name) ++same_old;
    for (const Monitor& x : new_list)
      if (!x.shows && x.name == o.name) {
        ++same_new;
        n = &x;
      }
    if (same_old != 1 || same_new != 1 || n->rect.w != o.rect.w || n->rect.h != o.rect.h) continue;
    std::pair<std::int32_t, std::int32_t> delta{sat_sub(n->rect.x, o.rect.x), sat_sub(n->rect.y, o.rect.y)};
    if (!matched) {
      matched = true;
      shift = delta;
    } else if (shift != delta) {
      return std::nullopt;
    }
  }
  if (!matched || *shift == std::pair<std::int32_t, std::int32_t>{0, 0}) return std::nullopt;
  return shift;
}

namespace {
// One past the old stamp; a stamp from a clock far ahead starts again from 1.
std::uint64_t next_stamp(const Layout& layout, std::uint64_t now_ms) {
  constexpr std::uint64_t kDay = 86'400'000;
  if (layout.updated_at > now_ms && layout.updated_at - now_ms > kDay) return 1;
  return layout.updated_at == UINT64_MAX ? UINT64_MAX : layout.updated_at + 1;
}
}  // namespace

void touch_stamp(Layout& layout, std::uint64_t now_ms) {
  layout.updated_at = std::max(now_ms, next_stamp(layout, now_ms));
}

bool place_new_computer(Layout& layout, const DeviceInfo& d, const std::vector<const DeviceInfo*>& others,
                        std::uint64_t now_ms) {
  if (!has_own_monitors(d) || layout.positions.count(d.id)) return false;
  bool any = false;
  std::int32_t max_right = 0, top = 0;
  for (const DeviceInfo* o : others) {
    if (o->id == d.id || !has_own_monitors(*o)) continue;
    auto it = layout.positions.find(o->id);
    if (it == layout.positions.end()) continue;
    RawRect r = moved(own_bounds(*o), it->second.x, it->second.y);
    if (!any) {
      any = true;
      max_right = right(r);
      top = r.y;
    } else {
      max_right = std::max(max_right, right(r));
    }
  }
  RawRect b = own_bounds(d);
  RawOffset pos = any ? RawOffset{sat_sub(max_right, b.x), sat_sub(top, b.y)}
                      : RawOffset{sat_sub(0, b.x), sat_sub(0, b.y)};
  layout.positions[d.id] = pos;
  // A place nobody chose moves the stamp on by one, not to the clock: a computer on its
  // first start, which has placed only the one it pairs with, then gives way to the
  // arrangement of the group it joins, rather than stacking its screens on theirs.
  layout.updated_at = next_stamp(layout, now_ms);
  return true;
}

bool in_dead_corner(const std::vector<RawRect>& rects, Point p, std::uint8_t mask, double size) {
  if (mask == 0 || !(size > 0)) return false;
  const RawRect* found = nullptr;
  for (const auto& r : rects)
    if (contains(r, p)) {
      found = &r;
      break;
    }
  if (!found) return false;
  const RawRect& r = *found;
  for (int i = 0; i < 4; ++i) {
    if (!(mask & (1 << i))) continue;
    bool left = (i == 0 || i == 2), top = (i == 0 || i == 1);
    bool near_x = left ? p.x < r.x + size : p.x >= right(r) - size;
    bool near_y = top ? p.y < r.y + size : p.y >= bottom(r) - size;
    if (!near_x || !near_y) continue;
    Point beside{left ? double(r.x) - 1 : double(right(r)), top ? double(r.y) : double(bottom(r)) - 1};
    Point above{left ? double(r.x) : double(right(r)) - 1, top ? double(r.y) - 1 : double(bottom(r))};
    bool continued = false;
    for (const auto& o : rects) {
      if (o == r) continue;
      if (contains(o, beside) || contains(o, above)) continued = true;
    }
    if (!continued) return true;
  }
  return false;
}

std::pair<std::int32_t, std::int32_t> push_out_of_overlaps(RawRect r, const std::vector<RawRect>& others) {
  std::int32_t tx = 0, ty = 0;
  for (int moves = 0; moves < 8; ++moves) {
    const RawRect* o = nullptr;
    for (const auto& x : others)
      if (x.x < right(r) && right(x) > r.x && x.y < bottom(r) && bottom(x) > r.y) {
        o = &x;
        break;
      }
    if (!o) break;
    std::int64_t left = std::int64_t{o->x} - right(r), rightm = std::int64_t{right(*o)} - r.x;
    std::int64_t up = std::int64_t{o->y} - bottom(r), down = std::int64_t{bottom(*o)} - r.y;
    std::int64_t dx = std::llabs(left) <= std::llabs(rightm) ? left : rightm, dy = 0;
    std::int64_t best = std::llabs(dx);
    if (std::llabs(up) < best) {
      dx = 0;
      dy = up;
      best = std::llabs(up);
    }
    if (std::llabs(down) < best) {
      dx = 0;
      dy = down;
    }
    r.x = sat(r.x + dx);
    r.y = sat(r.y + dy);
    tx = sat(tx + dx);
    ty = sat(ty + dy);
  }
  return {tx, ty};
}

std::pair<std::int32_t, std::int32_t> snap_to_edges(const RawRect& r, const std::vector<RawRect>& others,
                                                    std::int32_t distance) {
  std::optional<std::int64_t> hx, vy;
  auto consider = [&](std::optional<std::int64_t>& choice, std::int64_t c) {
    if (std::llabs(c) > distance) return;
    if (!choice || std::llabs(c) < std::llabs(*choice)) choice = c;
  };
  for (const auto& o : others) {
    consider(hx, std::int64_t{o.x} - right(r));
    consider(hx, std::int64_t{right(o)} - r.x);
    consider(hx, std::int64_t{o.x} - r.x);
    consider(hx, std::int64_t{right(o)} - right(r));
    consider(vy, std::int64_t{o.y} - bottom(r));
    consider(vy, std::int64_t{bottom(o)} - r.y);
    consider(vy, std::int64_t{o.y} - r.y);
    consider(vy, std::int64_t{bottom(o)} - bottom(r));
  }
  return {sat(hx.value_or(0)), sat(vy.value_or(0))};
}

namespace {
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}
std::int64_t clamp64(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  // An empty range (sizes below one pixel) keeps the lower end rather than failing.
  if (hi < lo) return lo;
  return std::min(std::max(v, lo), hi);
}
}  // namespace

std::pair<std::int32_t, std::int32_t> place_beside(const RawRect& a, const RawRect& b, const RawRect& c,
                                                   std::int32_t w, std::int32_t h) {
  std::int64_t horizontal = std::max(std::int64_t{b.x} - right(c), std::int64_t{c.x} - right(b));
  std::int64_t vertical = std::max(std::int64_t{b.y} - bottom(c), std::int64_t{c.y} - bottom(b));
  std::int64_t cx = to_i32(c.x + c.w * 0.5), cy = to_i32(c.y + c.h * 0.5);
  std::int64_t x, y;
  if (horizontal >= vertical) {
    bool to_right = std::int64_t{c.x} - right(b) >= std::int64_t{b.x} - right(c);
    x = to_right ? right(a) : std::int64_t{a.x} - w;
    y = clamp64(std::int64_t{a.y} + cy - b.y - h / 2, std::int64_t{a.y} - h + 1, std::int64_t{bottom(a)} - 1);
  } else {
    bool below = std::int64_t{c.y} - bottom(b) >= std::int64_t{b.y} - bottom(c);
    y = below ? bottom(a) : std::int64_t{a.y} - h;
    x = clamp64(std::int64_t{a.x} + cx - b.x - w / 2, std::int64_t{a.x} - w + 1, std::int64_t{right(a)} - 1);
  }
  return {sat(x), sat(y)};
}

}  // namespace sk::layout
