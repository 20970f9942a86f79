// Placed screens, what lies at a layout point, and the screen map's changes.

#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace sk::engine {

using layout::PlacedComputer;
using layout::PlacedScreen;

namespace {

const RawOffset* position_of(const EngineState& s, const std::string& id) {
  auto it = s.layout.positions.find(id);
  return it == s.layout.positions.end() ? nullptr : &it->second;
}

template <typename F>
void for_each_shown(const EngineState& s, F&& f) {
  auto walk = [&](const DeviceInfo& d) {
    const RawOffset* pos = position_of(s, d.id);
    if (!pos) return;
    for (const Monitor& m : d.monitors)
      if (m.shows) f(ShownMonitor{d.id, m.shows->device, layout::moved(m.rect, pos->x, pos->y), m.shows->screen});
  };
  walk(s.local);
  for (const auto& [id, d] : s.peers) walk(d);
}

}  // namespace

PlacedComputer placed_screens_of(const EngineState& s, const DeviceInfo& d, RawOffset offset) {
  PlacedComputer pc = layout::monitor_boxes(d, offset.x, offset.y);
  for_each_shown(s, [&](const ShownMonitor& sm) {
    if (sm.shows != d.id || sm.screen >= d.monitors.size()) return;
    RawRect r = d.monitors[sm.screen].rect;
    std::erase_if(pc.screens, [&](const PlacedScreen& p) { return p.own == r; });
    pc.screens.push_back(PlacedScreen{r, sm.placed, true});
  });
  return pc;
}

std::vector<ShownMonitor> shown_monitors(const EngineState& s) {
  std::vector<ShownMonitor> out;
  for_each_shown(s, [&](ShownMonitor sm) { out.push_back(std::move(sm)); });
  return out;
}

std::vector<PlacedComputer> placed_peers(const EngineState& s) {
  std::vector<PlacedComputer> out;
  for (const auto& [id, d] : s.peers)
    if (const RawOffset* pos = position_of(s, id)) out.push_back(placed_screens_of(s, d, *pos));
  return out;
}

const PlacedComputer* placed_at(const std::vector<PlacedComputer>& list, Point p, double tx, double ty,
                                const std::string* left_out) {
  auto skip = [&](const PlacedComputer& c) { return left_out && c.device->id == *left_out; };
  for (const auto& c : list) {
    if (skip(c)) continue;
    for (const auto& sc : c.screens)
      if (layout::contains(sc.placed, p)) return &c;
  }
  const PlacedComputer* cand = nullptr;
  double cand_d = 0;
  for (const auto& c : list) {
    if (skip(c)) continue;
    bool near = false;
    double best = 0;
    bool first = true;
    for (const auto& sc : c.screens) {
      const RawRect& r = sc.placed;
      if (p.x >= r.x - tx && p.x < layout::right(r) + tx && p.y >= r.y - ty && p.y < layout::bottom(r) + ty)
        near = true;
      double d = layout::dist2(layout::nearest_point(r, p), p);
      if (first || d < best) {
        best = d;
        first = false;
      }
    }
    if (!near) continue;
    if (!cand || best < cand_d) {
      cand = &c;
      cand_d = best;
    }
  }
  return cand;
}

namespace {

std::pair<double, double> tolerance(const EngineState& s, std::uint8_t side) {
  double g = s.settings.landing_tolerance;
  if (side == 0 || side == 1) return {g, 0};
  if (side == 2 || side == 3) return {0, g};
  return {g, g};
}

}  // namespace

Point map_into(const PlacedComputer& c, Point p) {
  Point q;
  if (const PlacedScreen* sc = layout::box_at_placed(c, p)) {
    double fx = sc->placed.w <= 0 ? 1.0 : double(sc->own.w) / sc->placed.w;
    double fy = sc->placed.h <= 0 ? 1.0 : double(sc->own.h) / sc->placed.h;
    q = {sc->own.x + (p.x - sc->placed.x) * fx, sc->own.y + (p.y - sc->placed.y) * fy};
  } else {
    q = {p.x - c.offset.x, p.y - c.offset.y};
  }
  return layout::clamp_move(*c.device, q, q);
}

PointLookup what_lies_at(const EngineState& s, Point p, const std::string* left_out, std::uint8_t side) {
  auto list = placed_peers(s);
  list.push_back(placed_screens_of(s, s.local, own_offset(s)));
  auto [tx, ty] = tolerance(s, side);
  const PlacedComputer* c = placed_at(list, p, tx, ty, left_out);
  if (!c) return {};
  PointLookup r;
  r.at = map_into(*c, p);
  if (c->device == &s.local) {
    r.kind = PointLookup::Kind::ThisComputer;
  } else {
    r.kind = PointLookup::Kind::Computer;
    r.id = c->device->id;
  }
  return r;
}

std::optional<std::pair<std::string, Point>> peer_at(const EngineState& s, Point p, std::uint8_t side) {
  auto list = placed_peers(s);
  auto [tx, ty] = tolerance(s, side);
  const PlacedComputer* c = placed_at(list, p, tx, ty, nullptr);
  if (!c) return std::nullopt;
  return std::make_pair(c->device->id, map_into(*c, p));
}

std::optional<std::string> sleeping_computer_at(const EngineState& s, Point p, std::uint8_t side) {
  std::vector<PlacedComputer> list;
  for (const auto& [id, d] : s.known) {
    if (id == s.local.id || s.peers.count(id) || d.wake.empty()) continue;
    if (const RawOffset* pos = position_of(s, id)) list.push_back(layout::monitor_boxes(d, pos->x, pos->y));
  }
  auto [tx, ty] = tolerance(s, side);
  const PlacedComputer* c = placed_at(list, p, tx, ty, nullptr);
  if (!c) return std::nullopt;
  return c->device->id;
}

// The screen map.

std::optional<PlacedComputer> placed_boxes(const EngineState& s, const std::string& id) {
  auto it = s.peers.find(id);
  if (it == s.peers.end()) return std::nullopt;
  const RawOffset* pos = position_of(s, id);
  if (!pos) return std::nullopt;
  return placed_screens_of(s, it->second, *pos);
}

std::vector<PlacedComputer> placed_computers(const EngineState& s) {
  std::vector<PlacedComputer> out;
  std::set<std::string> listed;
  auto add = [&](const DeviceInfo& d) {
    if (d.monitors.empty() && !layout::has_own_monitors(d)) return;
    if (!listed.insert(d.id).second) return;
    if (const RawOffset* pos = position_of(s, d.id)) out.push_back(placed_screens_of(s, d, *pos));
  };
  add(s.local);
  for (const auto& [id, d] : s.peers) add(d);
  for (const auto& [id, d] : s.known) add(d);
  return out;
}

namespace {

struct PointerSpot {
  std::string target;
  Point local;
};

std::optional<PointerSpot> remember_spot(const EngineState& s) {
  if (!s.mode.is_remote()) return std::nullopt;
  auto boxes = placed_boxes(s, s.mode.target);
  if (!boxes) return std::nullopt;
  return PointerSpot{s.mode.target, layout::layout_to_local(*boxes, s.mode.pos)};
}

void restore_spot(EngineState& s, const std::optional<PointerSpot>& spot) {
  if (!spot) return;
  auto boxes = placed_boxes(s, spot->target);
  if (!boxes) return;
  s.mode = Mode{Mode::Kind::Remote, spot->target, layout::local_to_layout(*boxes, spot->local)};
}

Events layout_changed(EngineState& s) {
  Events ev;
  ev.push_back(E::ToAll{layout_message(s.layout)});
  ev.push_back(E::SaveLayout{});
  ev.push_back(E::ViewChanged{});
  return ev;
}

constexpr std::uint64_t kDayMs = 86'400'000;

}  // namespace

Events apply_positions(EngineState& s, std::map<std::string, RawOffset> positions) {
  auto spot = remember_spot(s);
  s.layout.positions = std::move(positions);
  layout::touch_stamp(s.layout, s.wall->system_ms());
  restore_spot(s, spot);
  return layout_changed(s);
}

Events move_computer(EngineState& s, const std::string& id, std::int32_t x, std::int32_t y) {
  auto spot = remember_spot(s);
  s.layout.positions[id] = RawOffset{x, y};
  layout::touch_stamp(s.layout, s.wall->system_ms());
  restore_spot(s, spot);
  return layout_changed(s);
}

Events merge_positions(EngineState& s, const Layout& incoming) {
  Events ev;
  auto spot = remember_spot(s);
  std::uint64_t now = s.wall->system_ms();
  std::uint64_t ours = s.layout.updated_at > now && s.layout.updated_at - now > kDayMs ? 0 : s.layout.updated_at;
  std::uint64_t theirs = incoming.updated_at;
  std::uint64_t limit = now > UINT64_MAX - kDayMs ? UINT64_MAX : now + kDayMs;
  if (ours < theirs && theirs <= limit) {
    std::map<std::string, RawOffset> merged;
    for (const auto& [id, off] : incoming.positions)
      if (!(s.forgotten_here.count(id) && !s.peers.count(id))) merged[id] = off;
    for (const auto& [id, off] : s.layout.positions) merged.emplace(id, off);
    bool changed = merged != s.layout.positions;
    s.layout.positions = std::move(merged);
    s.layout.updated_at = theirs;
    if (changed) {
      DeviceInfo self = s.local;
      place_screens(s, self);
      ev.push_back(E::SaveLayout{});
      ev.push_back(E::ViewChanged{});
    }
  }
  restore_spot(s, spot);
  return ev;
}

void place_screens(EngineState& s, const DeviceInfo& d) {
  if (s.arrival && s.arrival->first == d.id) {
    std::uint8_t side = s.arrival->second;
    s.arrival.reset();
    if (layout::has_own_monitors(d) && !s.layout.positions.count(d.id)) {
      RawOffset o = own_offset(s);
      RawRect b = layout::own_bounds(s.local), r = layout::own_bounds(d);
      std::int32_t x = layout::sat_add(o.x, b.x), y = layout::sat_add(o.y, b.y);
      switch (side) {
        case 0: x = layout::sat_sub(x, r.w); break;
        case 1: x = layout::sat_add(x, b.w); break;
        case 2: y = layout::sat_sub(y, r.h); break;
        case 3: y = layout::sat_add(y, b.h); break;
        default: break;
      }
      s.layout.positions[d.id] = RawOffset{layout::sat_sub(x, r.x), layout::sat_sub(y, r.y)};
      layout::touch_stamp(s.layout, s.wall->system_ms());
      return;
    }
  }
  if (layout::has_own_monitors(d) && !s.layout.positions.count(d.id)) {
    std::vector<const DeviceInfo*> others;
    for (const auto& [id, k] : s.known) others.push_back(&k);
    layout::place_new_computer(s.layout, d, others, s.wall->system_ms());
  }
}

bool in_dead_corner(const EngineState& s, Point p) {
  std::vector<RawRect> rects;
  layout::for_each_own(s.local, [&](const Monitor& m) { rects.push_back(m.rect); });
  return layout::in_dead_corner(rects, p, s.settings.dead_corners, s.settings.dead_corner_px);
}

}  // namespace sk::engine
