// Placed screens, what lies at a layout point, and the screen map's changes.

#include <algorithm>
#include <tuple>

#include "core/base/kept.h"
#include "core/base/log.h"
#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace sk::engine {

using layout::PlacedComputer;
using layout::PlacedScreen;

namespace {

// Returns null when the id has no position. The pointer aims into s.layout.positions, so it must
// not be kept across a replacement of that map.
const RawOffset* position_of(const EngineState& s, const std::string& id) {
  auto it = s.layout.positions.find(id);
  return it == s.layout.positions.end() ? nullptr : &it->second;
}

bool any_shown(const DeviceInfo& d) {
  for (const Monitor& m : d.monitors)
    if (m.shows) return true;
  return false;
}

// Calls f for each monitor that shows another computer's screen, with its rectangle shifted by its
// owner's offset: one at x 0 on a computer placed at 1920 is reported at 1920. An owner without a
// position contributes nothing.
template <typename F>
void for_each_shown(const EngineState& s, F&& f) {
  auto walk = [&](const DeviceInfo& d) {
    if (!any_shown(d)) return;
    const RawOffset* pos = position_of(s, d.id);
    if (!pos) return;
    for (const Monitor& m : d.monitors)
      if (m.shows) f(ShownMonitor{d.id, m.shows->device, layout::moved(m.rect, pos->x, pos->y), m.shows->screen});
  };
  walk(s.local);
  for (const auto& [id, d] : s.peers) walk(d);
}

// Connected computers that have a position, in id order, with their offset.
template <typename F>
void for_each_placed_peer(const EngineState& s, F&& f) {
  // Two sorted sequences are walked side by side instead of searching the map for each peer, which
  // relies on both running in ascending id order. With positions a, c, r and peers c, r, the entry
  // a is skipped and the iterator never goes back.
  auto pit = s.layout.positions.begin(), pend = s.layout.positions.end();
  for (const auto& [id, d] : s.peers) {
    while (pit != pend && pit->first < id) ++pit;
    if (pit == pend) return;
    if (pit->first == id) f(d, pit->second);
  }
}

// Builds a computer's placed screens into `out`, reusing its storage.
void build_placed(const DeviceInfo& d, RawOffset off, const std::vector<ShownMonitor>& shown, bool with_shown,
                  PlacedComputer& out) {
  // Only the address of d is kept, so the result is usable only as long as that record stays where
  // it is.
  out.device = &d;
  out.offset = off;
  out.screens.clear();
  layout::for_each_own(d, [&](const Monitor& m) { out.screens.push_back({m.rect, layout::moved(m.rect, off.x, off.y), false}); });
  if (!with_shown) return;
  for (const ShownMonitor& sm : shown) {
    // The screen index comes from another computer's record and may not fit this one's present
    // list, so it is checked before use.
    if (sm.shows != d.id || sm.screen >= d.monitors.size()) continue;
    RawRect r = d.monitors[sm.screen].rect;
    // The screen's usual entry gives way to the place where it is shown. A screen at offset 1920
    // but shown at -1920 keeps its own rectangle and gets -1920 as its place. If two monitors show
    // the same screen, the later one in the list wins.
    std::erase_if(out.screens, [&](const PlacedScreen& p) { return p.own == r; });
    out.screens.push_back(PlacedScreen{r, sm.placed, true});
  }
}

bool holds(const PlacedComputer& c, Point p) {
  for (const auto& sc : c.screens)
    if (layout::contains(sc.placed, p)) return true;
  return false;
}

// Whether a screen widened by (tx, ty) holds p, and the squared distance from p
// to the nearest point of its screens.
bool near_to(const PlacedComputer& c, Point p, double tx, double ty, double& distance) {
  // With no screens the result is false and distance is left unwritten, so callers must test the
  // result first.
  bool near = false;
  bool first = true;
  for (const auto& sc : c.screens) {
    const RawRect& r = sc.placed;
    // The right and bottom edges are exclusive. With tx 20 and ty 0, a screen ending at 1920 is
    // near for x 1939 but not for 1940, and y must lie within the screen's own height.
    if (p.x >= r.x - tx && p.x < layout::right(r) + tx && p.y >= r.y - ty && p.y < layout::bottom(r) + ty) near = true;
    double d = layout::dist2(layout::nearest_point(r, p), p);
    if (first || d < distance) {
      distance = d;
      first = false;
    }
  }
  return near;
}

// The lookup of what lies at a point, over the computers `walk` visits in
// order: an exact hit first, then the nearest within the tolerance. The list is
// walked rather than built: each computer's screens go into one reused buffer,
// so a lookup at an edge allocates next to nothing however many are placed.
template <typename Walk>
bool placed_at(Walk&& walk, Point p, double tx, double ty, const std::string* left_out, PlacedComputer& found) {
  PlacedComputer scratch;
  bool hit = false;
  // The walk runs up to twice, so it must be repeatable and give the same computers each time. It
  // cannot be stopped early, hence the test of hit. Where computers overlap, the first one visited
  // wins.
  walk([&](const DeviceInfo& d, RawOffset off, bool with_shown, const std::vector<ShownMonitor>& shown) {
    if (hit || (left_out && d.id == *left_out)) return;
    build_placed(d, off, shown, with_shown, scratch);
    if (holds(scratch, p)) {
      found = scratch;
      hit = true;
    }
  });
  if (hit) return true;
  double best = 0;
  walk([&](const DeviceInfo& d, RawOffset off, bool with_shown, const std::vector<ShownMonitor>& shown) {
    if (left_out && d.id == *left_out) return;
    build_placed(d, off, shown, with_shown, scratch);
    double dist = 0;
    if (!near_to(scratch, p, tx, ty, dist)) return;
    // The comparison is strict, so at equal distance the computer visited earlier is kept.
    if (!hit || dist < best) {
      found = scratch;
      best = dist;
      hit = true;
    }
  });
  return hit;
}

// Sides 0 and 1 are left and right, 2 and 3 are top and bottom. Only the axis being crossed is
// widened, so leaving sideways bridges a gap in x without catching a computer that lies higher or
// lower. Another value widens both.
std::pair<double, double> tolerance(const EngineState& s, std::uint8_t side) {
  double g = s.settings.landing_tolerance;
  if (side == 0 || side == 1) return {g, 0};
  if (side == 2 || side == 3) return {0, g};
  return {g, g};
}

// The returned walk holds references to s and shown, so the caller must keep both alive while
// using it. This computer comes last, so a peer overlapping it is found first.
auto peers_walk(const EngineState& s, const std::vector<ShownMonitor>& shown, bool and_self) {
  return [&s, &shown, and_self](auto&& f) {
    for_each_placed_peer(s, [&](const DeviceInfo& d, RawOffset off) { f(d, off, true, shown); });
    if (and_self) f(s.local, own_offset(s), true, shown);
  };
}

}  // namespace

PlacedComputer placed_screens_of(const EngineState& s, const DeviceInfo& d, RawOffset offset) {
  PlacedComputer pc;
  build_placed(d, offset, shown_monitors(s), true, pc);
  return pc;
}

std::vector<ShownMonitor> shown_monitors(const EngineState& s) {
  std::vector<ShownMonitor> out;
  for_each_shown(s, [&](ShownMonitor sm) { out.push_back(std::move(sm)); });
  return out;
}

std::vector<PlacedComputer> placed_peers(const EngineState& s) {
  std::vector<PlacedComputer> out;
  // Collected once and shared by all peers, since gathering it goes through every connected
  // computer.
  auto shown = shown_monitors(s);
  for_each_placed_peer(s, [&](const DeviceInfo& d, RawOffset off) {
    out.emplace_back();
    build_placed(d, off, shown, true, out.back());
  });
  return out;
}

// Turns a layout point into the computer's own coordinates. A screen of 3840x2160 shown in a
// 1920x1080 box at (1920, 0) has factors of 2, so (2880, 540) becomes (1920, 1080) from that
// screen's corner.
Point map_into(const PlacedComputer& c, Point p) {
  Point q;
  if (const PlacedScreen* sc = layout::box_at_placed(c, p)) {
    // A box without width or height gets the factor 1, which avoids dividing by zero.
    double fx = sc->placed.w <= 0 ? 1.0 : double(sc->own.w) / sc->placed.w;
    double fy = sc->placed.h <= 0 ? 1.0 : double(sc->own.h) / sc->placed.h;
    q = {sc->own.x + (p.x - sc->placed.x) * fx, sc->own.y + (p.y - sc->placed.y) * fy};
  } else {
    // A point found only through the tolerance can lie in no box. It is shifted by the plain
    // offset, and the clamp below deals with what falls outside.
    q = {p.x - c.offset.x, p.y - c.offset.y};
  }
  return layout::clamp_move(*c.device, q, q);
}

PointLookup what_lies_at(const EngineState& s, Point p, const std::string* left_out, std::uint8_t side) {
  auto shown = shown_monitors(s);
  auto [tx, ty] = tolerance(s, side);
  PlacedComputer found;
  if (!placed_at(peers_walk(s, shown, true), p, tx, ty, left_out, found)) return {};
  PointLookup r;
  r.at = map_into(found, p);
  // Comparing addresses works because the walk passes s.local itself and build_placed stores its
  // address.
  if (found.device == &s.local) {
    r.kind = PointLookup::Kind::ThisComputer;
  } else {
    r.kind = PointLookup::Kind::Computer;
    r.id = found.device->id;
  }
  return r;
}

std::optional<std::pair<std::string, Point>> peer_at(const EngineState& s, Point p, std::uint8_t side) {
  auto shown = shown_monitors(s);
  auto [tx, ty] = tolerance(s, side);
  PlacedComputer found;
  if (!placed_at(peers_walk(s, shown, false), p, tx, ty, nullptr, found)) return std::nullopt;
  return std::make_pair(found.device->id, map_into(found, p));
}

std::optional<std::string> sleeping_computer_at(const EngineState& s, Point p, std::uint8_t side) {
  // Passed only to fit the callback's signature. With with_shown false, build_placed returns
  // before reading it.
  static const Kept<std::vector<ShownMonitor>> kNone;
  auto walk = [&s](auto&& f) {
    for (const auto& [id, d] : s.known) {
      // Only a computer that is not connected and has wake data counts. A connected one is found
      // by peer_at.
      if (id == s.local.id || d.wake.empty() || s.peers.count(id)) continue;
      if (const RawOffset* pos = position_of(s, id)) f(d, *pos, false, *kNone);
    }
  };
  auto [tx, ty] = tolerance(s, side);
  PlacedComputer found;
  if (!placed_at(walk, p, tx, ty, nullptr, found)) return std::nullopt;
  return found.device->id;
}

// Unlike shown_monitors, this also counts monitors of computers that have no position.
bool any_shown_screen(const EngineState& s) {
  if (any_shown(s.local)) return true;
  for (const auto& [id, d] : s.peers)
    if (any_shown(d)) return true;
  return false;
}

// The screen map.

std::optional<PlacedComputer> placed_boxes(const EngineState& s, const std::string& id) {
  // Only connected peers are looked up, so a remembered but absent computer gives nothing even if
  // it has a position.
  auto it = s.peers.find(id);
  if (it == s.peers.end()) return std::nullopt;
  const RawOffset* pos = position_of(s, id);
  if (!pos) return std::nullopt;
  return placed_screens_of(s, it->second, *pos);
}

std::vector<std::pair<const DeviceInfo*, RawOffset>> placed_devices(const EngineState& s) {
  std::vector<std::pair<const DeviceInfo*, RawOffset>> out;
  std::set<std::string> listed;
  auto add = [&](const DeviceInfo& d) {
    // This test comes before the id is marked as listed. A peer connected without screens
    // therefore leaves room for its remembered record in s.known, which is added later.
    if (d.monitors.empty() && !layout::has_own_monitors(d)) return;
    if (!listed.insert(d.id).second) return;
    if (const RawOffset* pos = position_of(s, d.id)) out.emplace_back(&d, *pos);
  };
  // The order sets the priority: the first usable record of an id wins, so a connected peer's
  // record is preferred to the remembered one.
  add(s.local);
  for (const auto& [id, d] : s.peers) add(d);
  for (const auto& [id, d] : s.known) add(d);
  return out;
}

std::vector<PlacedComputer> placed_computers(const EngineState& s) {
  std::vector<PlacedComputer> out;
  for (const auto& [d, pos] : placed_devices(s)) out.push_back(placed_screens_of(s, *d, pos));
  return out;
}

namespace {

// The pointer's spot in the driven computer's own coordinates, which stay valid when that computer
// moves in the layout.
struct PointerSpot {
  std::string target;
  Point local;
};

// Must run before the positions change, because it converts with the current ones. Gives nothing
// while the pointer is local or its target has no place.
std::optional<PointerSpot> remember_spot(const EngineState& s) {
  if (!s.mode.is_remote()) return std::nullopt;
  auto boxes = placed_boxes(s, s.mode.target);
  if (!boxes) return std::nullopt;
  return PointerSpot{s.mode.target, layout::layout_to_local(*boxes, s.mode.pos)};
}

// With the target at 1920, a pointer at layout x 2220 was remembered as 300. If the target now
// sits at 2400, the pointer goes to 2700. Without a place for the target, the mode stays as it
// was.
void restore_spot(EngineState& s, const std::optional<PointerSpot>& spot) {
  if (!spot) return;
  auto boxes = placed_boxes(s, spot->target);
  if (!boxes) return;
  s.mode = Mode{Mode::Kind::Remote, spot->target, layout::local_to_layout(*boxes, spot->local)};
}

// The message is built from s.layout as it stands, so positions and stamp must be updated before
// this is called.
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
  // The whole map is replaced, so a computer missing from the argument loses its position.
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

namespace {
// Whether a's entries come after b's, taken in order by id, then x, then y.
bool sorts_after(const std::map<std::string, RawOffset>& a, const std::map<std::string, RawOffset>& b) {
  // The ranges are swapped on purpose: "b before a" means "a after b". Equal maps give false, and
  // of two different maps exactly one sorts after the other, so both computers choose the same
  // one.
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [](const auto& l, const auto& r) {
    return std::tie(l.first, l.second.x, l.second.y) < std::tie(r.first, r.second.x, r.second.y);
  });
}
}  // namespace

Events merge_positions(EngineState& s, const Layout& incoming) {
  Events ev;
  auto spot = remember_spot(s);
  std::uint64_t now = s.wall->system_ms();
  // A stored stamp more than a day ahead of the clock counts as 0, or it would block later layouts
  // until the clock caught up. Testing for greater first keeps the unsigned subtraction from
  // wrapping.
  std::uint64_t ours = s.layout.updated_at > now && s.layout.updated_at - now > kDayMs ? 0 : s.layout.updated_at;
  std::uint64_t theirs = incoming.updated_at;
  // Incoming stamps may be at most a day ahead. The sum stops at the maximum instead of wrapping
  // to a tiny limit.
  std::uint64_t limit = now > UINT64_MAX - kDayMs ? UINT64_MAX : now + kDayMs;
  // Two computers that placed each other in the same millisecond hold two layouts of
  // one stamp: both settle on the same one, else each keeps its own for good.
  const bool tie = ours == theirs && sorts_after(incoming.positions, s.layout.positions);
  if ((ours < theirs || tie) && theirs <= limit) {
    std::map<std::string, RawOffset> merged;
    // A computer forgotten here is dropped from the incoming layout unless it is connected.
    for (const auto& [id, off] : incoming.positions)
      if (!(s.forgotten_here.count(id) && !s.peers.count(id))) merged[id] = off;
    // emplace never overwrites, so incoming places win and only missing ids are filled in.
    // Incoming b 0, c 1920 with our a 0, b 500 gives a 0, b 0, c 1920.
    for (const auto& [id, off] : s.layout.positions) merged.emplace(id, off);
    bool changed = merged != s.layout.positions;
    s.layout.positions = std::move(merged);
    // The sender's stamp is taken over even when no position changed. No layout is sent back from
    // here, so two computers do not keep answering each other.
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
  // A record without screens (as one can connect before they are read) leaves the side
  // that was pushed waiting for the record that brings them.
  const bool placeable = layout::has_own_monitors(d) || s.layout.positions.count(d.id);
  // The pushed side is used up once. If the computer already has a position, the side is cleared
  // and that position stays.
  if (s.arrival && s.arrival->first == d.id && placeable) {
    std::uint8_t side = s.arrival->second;
    s.arrival.reset();
    if (layout::has_own_monitors(d) && !s.layout.positions.count(d.id)) {
      RawOffset o = own_offset(s);
      RawRect b = layout::own_bounds(s.local), r = layout::own_bounds(d);
      // The top left corner of this computer's bounds in the layout. Sums saturate because
      // coordinates from a peer can be extreme and signed overflow is undefined.
      std::int32_t x = layout::sat_add(o.x, b.x), y = layout::sat_add(o.y, b.y);
      switch (side) {
        // With this computer at 0 and 1920 wide, a newcomer 2560 wide starts at -2560 for side 0
        // and at 1920 for side 1.
        case 0: x = layout::sat_sub(x, r.w); break;
        case 1: x = layout::sat_add(x, b.w); break;
        case 2: y = layout::sat_sub(y, r.h); break;
        case 3: y = layout::sat_add(y, b.h); break;
        default: break;
      }
      // The newcomer's bounds need not start at 0. With r.x at -1280 and a wanted left edge of
      // 1920, the offset is 3200, which puts that edge at 1920.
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

// The rectangles are not shifted by the layout offset, so p must be in this computer's own
// coordinates.
bool in_dead_corner(const EngineState& s, Point p) {
  std::vector<RawRect> rects;
  layout::for_each_own(s.local, [&](const Monitor& m) { rects.push_back(m.rect); });
  return layout::in_dead_corner(rects, p, s.settings.dead_corners, s.settings.dead_corner_px);
}

}  // namespace sk::engine
