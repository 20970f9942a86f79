// Pushing against a screen edge: resistance, delay, double tap, dead corners,
// what lies beyond, and the crossing.

#include <cmath>

#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace sk::engine {

using layout::PlacedComputer;

std::uint8_t overshoot_side(const RawRect& r, Point p) {
  double o[4] = {r.x - p.x, p.x - layout::right(r) + 1, r.y - p.y, p.y - layout::bottom(r) + 1};
  std::uint8_t side = kNoSide;
  double best = 0;
  for (std::uint8_t i = 0; i < 4; ++i)
    if (o[i] > best) {
      best = o[i];
      side = i;
    }
  return side;
}

Point clamp_to_edge(const RawRect& r, Point p, std::uint8_t side) {
  auto clampd = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  if (side == 2 || side == 3) return {clampd(p.x, r.x, layout::last_col(r)), p.y};
  if (side == 0 || side == 1) return {p.x, clampd(p.y, r.y, layout::last_row(r))};
  return p;
}

std::uint8_t side_across(const RawRect& r, Point p, std::uint8_t side) {
  if (side == 2 || side == 3) {
    if (p.x < r.x) return 0;
    if (p.x > layout::last_col(r)) return 1;
    return kNoSide;
  }
  if (p.y < r.y) return 2;
  if (p.y > layout::last_row(r)) return 3;
  return kNoSide;
}

double overshoot_distance(const RawRect& r, Point p) {
  double h = p.x < r.x ? r.x - p.x : (p.x >= layout::right(r) ? p.x - layout::right(r) + 1 : 0);
  double v = p.y < r.y ? r.y - p.y : (p.y >= layout::bottom(r) ? p.y - layout::bottom(r) + 1 : 0);
  return std::max(h, v);
}

EdgeApproach& approach_at(EngineState& s, std::uint8_t side, std::uint64_t now) {
  if (!s.approach || s.approach->side != side) {
    std::uint64_t since_left = now > s.last_left_ms ? now - s.last_left_ms : 0;
    bool tap = side == s.last_left_side && since_left <= s.settings.switch_double_tap_ms;
    s.approach = EdgeApproach{0, now, side, tap};
  }
  return *s.approach;
}

void end_approach_if_left(EngineState& s, const RawRect& r, Point p, std::uint64_t now) {
  if (s.approach) {
    double d = 0;
    switch (s.approach->side) {
      case 0: d = p.x - r.x; break;
      case 1: d = layout::last_col(r) - p.x; break;
      case 2: d = p.y - r.y; break;
      case 3: d = layout::last_row(r) - p.y; break;
      default: d = 4.0; break;
    }
    if (d >= 4.0) {
      s.last_left_side = s.approach->side;
      s.last_left_ms = now;
      s.approach.reset();
    }
  }
  s.push_side = kNoSide;
  s.push_total = 0;
}

namespace {

// Adds this event's push and says whether the crossing may happen now.
bool push_allows(EngineState& s, std::uint8_t side, double distance, std::uint64_t now) {
  EdgeApproach& a = approach_at(s, side, now);
  a.pressure += std::max(distance, 1.0);
  if (!(a.pressure >= s.settings.edge_resistance)) return false;
  std::uint64_t delay = s.settings.switch_delay_ms, tap = s.settings.switch_double_tap_ms;
  std::uint64_t held = now > a.since ? now - a.since : 0;
  return (delay == 0 && tap == 0) || (delay > 0 && held >= delay) || (tap > 0 && a.double_tap);
}

Point add(Point p, RawOffset o) { return {p.x + o.x, p.y + o.y}; }

const RawRect* own_rect_holding(const EngineState& s, Point p) {
  const RawRect* r = nullptr;
  layout::for_each_own(s.local, [&](const Monitor& m) {
    if (!r && layout::contains(m.rect, p)) r = &m.rect;
  });
  return r;
}

// This computer's screens that another computer's monitor shows. Returns
// whether the movement was handled, with the swallow answer in `swallowed`.
bool shown_screen_step(EngineState& s, Point p, Point a, std::uint64_t now, Events& ev, bool& swallowed) {
  if (!any_shown_screen(s)) return false;
  RawOffset me = own_offset(s);
  PlacedComputer mine = placed_screens_of(s, s.local, me);
  const layout::PlacedScreen* shown = nullptr;
  for (const auto& sc : mine.screens)
    if (sc.shown && layout::contains(sc.own, p)) {
      shown = &sc;
      break;
    }
  Point u;
  if (shown) {
    double fx = shown->own.w < 1 ? 1.0 : double(shown->placed.w) / shown->own.w;
    double fy = shown->own.h <= 0 ? 1.0 : double(shown->placed.h) / shown->own.h;
    u = {shown->placed.x + (a.x - shown->own.x) * fx, shown->placed.y + (a.y - shown->own.y) * fy};
  } else {
    u = add(a, me);
  }
  // Search the shown screens of placed peers, then this computer's.
  auto peers = placed_peers(s);
  const PlacedComputer* hit_c = nullptr;
  bool hit_self = false;
  for (const auto& c : peers) {
    for (const auto& sc : c.screens)
      if (sc.shown && layout::contains(sc.placed, u)) {
        hit_c = &c;
        break;
      }
    if (hit_c) break;
  }
  if (!hit_c)
    for (const auto& sc : mine.screens)
      if (sc.shown && layout::contains(sc.placed, u)) {
        hit_self = true;
        break;
      }
  PointLookup look;
  if (hit_c) {
    look = PointLookup{PointLookup::Kind::Computer, hit_c->device->id, map_into(*hit_c, u)};
  } else if (hit_self) {
    look = PointLookup{PointLookup::Kind::ThisComputer, {}, map_into(mine, u)};
  } else {
    if (!shown) return false;
    look = what_lies_at(s, u, nullptr, kNoSide);
  }
  end_approach(s);
  swallowed = false;
  switch (look.kind) {
    case PointLookup::Kind::Nothing: return true;
    case PointLookup::Kind::ThisComputer:
      if (shown && layout::contains(shown->own, look.at)) return true;
      s.last_pos = look.at;
      s.warp_target = look.at;
      s.warp_state = 0;
      ev.push_back(E::WarpCursor{look.at.x, look.at.y});
      swallowed = true;
      return true;
    case PointLookup::Kind::Computer:
      s.home_point = layout::clamp_move(s.local, p, p);
      enter_peer(s, look.id, look.at, true, kShownScreens, ev);
      swallowed = true;
      return true;
  }
  return true;
}

}  // namespace

bool local_edge_step(EngineState& s, Point p, Point a, Point c, std::uint64_t now, Events& ev) {
  bool swallowed = false;
  if (shown_screen_step(s, p, a, now, ev, swallowed)) return swallowed;

  const RawRect* held = own_rect_holding(s, p);
  RawRect r = held ? *held : layout::own_bounds(s.local);
  RawOffset me = own_offset(s);
  std::uint8_t side = overshoot_side(r, a);
  Point b = add(side == kNoSide ? a : clamp_to_edge(r, a, side), me);
  auto t = peer_at(s, b, side);
  if (side != kNoSide && !t) {
    std::uint8_t side2 = side_across(r, a, side);
    if (side2 != kNoSide) {
      Point b2 = add(clamp_to_edge(r, a, side2), me);
      if ((t = peer_at(s, b2, side2))) side = side2;
    }
  }
  if (t && side == kNoSide) {
    end_approach(s);
    return false;
  }
  if (t) {
    Point q = layout::clamp_move(s.local, p, a);
    if (in_dead_corner(s, q)) {
      end_approach(s);
      return false;
    }
    if (!push_allows(s, side, overshoot_distance(r, a), now)) return false;
    end_approach(s);
    s.home_point = layout::clamp_move(s.local, c, c);
    enter_peer(s, t->first, t->second, true, side, ev);
    return true;
  }
  end_approach(s);
  std::uint8_t primary = overshoot_side(r, a);
  Point pb = add(primary == kNoSide ? a : clamp_to_edge(r, a, primary), me);
  if (auto sleeping = sleeping_computer_at(s, pb, primary)) push_to_wake(s, *sleeping, p, a, now, ev);
  else offer_at_edge(s, p, a, now, ev);
  return false;
}

void remote_edge_step(EngineState& s, Point o, Point n, std::uint64_t now, Events& ev) {
  const std::string target = s.mode.target;
  auto boxes = placed_boxes(s, target);
  if (!boxes) return;
  const layout::PlacedScreen* rs = layout::box_at_placed(*boxes, o);
  if (!rs) {
    bring_pointer_home(s, ev);
    return;
  }
  RawRect r = rs->placed;
  std::uint8_t side = overshoot_side(r, n);
  Point b = side == kNoSide ? n : clamp_to_edge(r, n, side);
  const DeviceInfo& d = *boxes->device;
  Point ol = layout::layout_to_local(*boxes, o), nl = layout::layout_to_local(*boxes, n);
  Point k_local = layout::clamp_move(d, ol, nl);
  Point k = layout::local_to_layout(*boxes, k_local);

  auto stay = [&]() {
    s.mode.pos = k;
    ev.push_back(to(target, M::MouseMove{k_local.x, k_local.y, 0, d.shape}));
    const layout::PlacedScreen* now_on = nullptr;
    for (const auto& sc : boxes->screens)
      if (layout::contains(sc.placed, k)) {
        now_on = &sc;
        break;
      }
    if (!now_on) return;
    if (!s.approach) {
      s.push_side = kNoSide;
      s.push_total = 0;
      return;
    }
    // Here the push at a free edge is kept while the approach goes on.
    std::uint8_t side_before = s.approach->side;
    std::uint8_t push_side = s.push_side;
    double push_total = s.push_total;
    end_approach_if_left(s, now_on->placed, k, now);
    if (s.approach && s.approach->side == side_before) {
      s.push_side = push_side;
      s.push_total = push_total;
    }
  };

  if (!s.buttons_down.empty() || s.locked) {
    stay();
    return;
  }
  PointLookup t = what_lies_at(s, b, &target, side);
  if (t.kind == PointLookup::Kind::Nothing && side != kNoSide) {
    std::uint8_t side2 = side_across(r, n, side);
    if (side2 != kNoSide) {
      PointLookup t2 = what_lies_at(s, clamp_to_edge(r, n, side2), &target, side2);
      if (t2.kind != PointLookup::Kind::Nothing) {
        t = t2;
        side = side2;
      }
    }
  }
  if (t.kind == PointLookup::Kind::Nothing) {
    stay();
    return;
  }
  if (side != kNoSide) {
    std::vector<RawRect> rects;
    for (const auto& sc : boxes->screens) rects.push_back(sc.placed);
    if (layout::in_dead_corner(rects, k, s.settings.dead_corners, s.settings.dead_corner_px)) {
      end_approach(s);
      stay();
      return;
    }
    if (!push_allows(s, side, overshoot_distance(r, n), now)) {
      stay();
      return;
    }
  }
  std::uint8_t how = side == kNoSide ? kNoEdge : side;
  end_approach(s);
  leave_peer(s, target, ev);
  if (t.kind == PointLookup::Kind::ThisComputer) arrive_home(s, t.at.x, t.at.y, how, ev);
  else enter_peer(s, t.id, t.at, false, how, ev);
}

// Offers at a free edge and the wake push.

namespace {

double push_step(const RawRect& r, Point t) {
  double h = t.x < r.x ? r.x - t.x : (t.x >= layout::right(r) ? t.x - layout::right(r) + 1 : 0);
  double v = t.y < r.y ? r.y - t.y : (t.y >= layout::bottom(r) ? t.y - layout::bottom(r) + 1 : 0);
  return std::max(std::max(h, v), 1.0);
}

double threshold(const EngineState& s) { return std::max(120.0, 2 * s.settings.edge_resistance); }

}  // namespace

void offer_at_edge(EngineState& s, Point start, Point target, std::uint64_t now, Events& ev) {
  s.wake_push.reset();
  RawRect r = layout::own_bounds(s.local);
  if (!s.settings.nudge || s.pending_asks.empty()) {
    take_nudge(s, ev);
    return;
  }
  if (s.nudge && s.nudge->ready) return;
  std::uint8_t side = overshoot_side(r, target);
  if (side == kNoSide) {
    reset_push(s, ev);
    return;
  }
  if (in_dead_corner(s, layout::clamp_move(s.local, start, target))) {
    reset_push(s, ev);
    return;
  }
  double pressure = push_step(r, target);
  if (side == s.push_side) pressure += s.push_total;
  s.push_side = side;
  s.push_total = pressure;
  double j = threshold(s);
  if (pressure < j) {
    if (s.nudge) {
      s.nudge.reset();
      ev.push_back(E::ViewChanged{});
    }
    return;
  }
  Nudge n;
  n.count = static_cast<std::uint32_t>(s.pending_asks.size());
  if (n.count == 1) {
    n.name = s.pending_asks[0].name;
    n.id = s.pending_asks[0].id;
  } else {
    n.name = fmt::format("{} computers", n.count);
  }
  n.side = side;
  n.progress = std::clamp((pressure - j) / (2.5 * j - j), 0.0, 1.0);
  if (!(s.nudge && *s.nudge == n)) {
    s.nudge = std::move(n);
    ev.push_back(E::ViewChanged{});
  }
  if (pressure >= 2.5 * j && s.pending_asks.size() == 1) {
    s.nudge->progress = 1;
    s.nudge->ready = true;
    s.nudge_since = now;
    s.push_side = kNoSide;
    s.push_total = 0;
    ev.push_back(E::ViewChanged{});
  }
}

void push_to_wake(EngineState& s, const std::string& id, Point start, Point target, std::uint64_t now, Events& ev) {
  const RawRect* held = own_rect_holding(s, start);
  RawRect r = held ? *held : layout::own_bounds(s.local);
  if (overshoot_side(r, target) == kNoSide || in_dead_corner(s, layout::clamp_move(s.local, start, target))) {
    reset_push(s, ev);
    return;
  }
  double pressure = push_step(r, target);
  if (s.wake_push && s.wake_push->first == id) pressure += s.wake_push->second;
  reset_push(s, ev);
  if (pressure < threshold(s)) {
    s.wake_push = std::make_pair(id, pressure);
    return;
  }
  if (wake::due_for_wake(s.wake_limiter, id, now)) ev.push_back(E::WakeComputer{id});
}

}  // namespace sk::engine
