// What a hotkey does.

#include <algorithm>

#include "core/base/text.h"
#include "core/engine/engine.h"
#include "core/engine/messages.h"

namespace sk::engine {

namespace {

static_assert(std::uint8_t(Direction::left) == 0 && std::uint8_t(Direction::right) == 1 &&
              std::uint8_t(Direction::up) == 2 && std::uint8_t(Direction::down) == 3);

void go_direction(EngineState& s, Direction dir, Events& ev) {
  const DeviceInfo* current = &s.local;
  RawOffset pos = own_offset(s);
  const std::string* left_out = &s.local.id;
  if (s.mode.is_remote()) {
    auto it = s.peers.find(s.mode.target);
    auto p = s.layout.positions.find(s.mode.target);
    if (it == s.peers.end() || p == s.layout.positions.end()) return;
    current = &it->second;
    pos = p->second;
    left_out = &s.mode.target;
  }
  RawRect r = layout::own_bounds(*current);
  static constexpr double kFractions[] = {0.5, 0.25, 0.75, 0.05, 0.95};
  for (double f : kFractions) {
    Point probe;
    switch (dir) {
      case Direction::left: probe = {r.x - 1.0, r.y + f * r.h}; break;
      case Direction::right: probe = {layout::right(r) + 1.0, r.y + f * r.h}; break;
      case Direction::up: probe = {r.x + f * r.w, r.y - 1.0}; break;
      case Direction::down: probe = {r.x + f * r.w, layout::bottom(r) + 1.0}; break;
    }
    probe = {probe.x + pos.x, probe.y + pos.y};
    std::string out = *left_out;
    // A point within the landing tolerance beyond that edge counts as on a screen, as it
    // does for the pointer pushed over the edge: on a map where the screens stand a few
    // pixels apart, a direction goes where the pointer goes, not nowhere. Sides are
    // numbered as the directions are.
    PointLookup look = what_lies_at(s, probe, &out, static_cast<std::uint8_t>(dir));
    if (look.kind == PointLookup::Kind::Nothing) continue;
    if (look.kind == PointLookup::Kind::ThisComputer) {
      bring_pointer_home(s, ev);
    } else {
      Events go = go_to_computer(s, look.id, look.at);
      for (auto& e : go) ev.push_back(std::move(e));
    }
    return;
  }
}

void go_next(EngineState& s, Events& ev) {
  struct Candidate {
    std::string key;
    std::string id;
  };
  std::vector<Candidate> cands;
  for (const auto& [id, d] : s.peers)
    if (layout::has_own_monitors(d) && s.layout.positions.count(id)) cands.push_back({text::to_lower(d.name), id});
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    return a.key != b.key ? a.key < b.key : a.id < b.id;
  });
  std::vector<std::string> ring{s.local.id};
  for (auto& c : cands) ring.push_back(std::move(c.id));
  const std::string& current = s.mode.is_remote() ? s.mode.target : s.local.id;
  std::string chosen;
  auto it = std::find(ring.begin(), ring.end(), current);
  if (it == ring.end()) chosen = ring.size() > 1 ? ring[1] : ring[0];
  else chosen = (it + 1 == ring.end()) ? ring[0] : *(it + 1);
  if (chosen == s.local.id) {
    bring_pointer_home(s, ev);
  } else {
    Events go = go_to_computer(s, chosen, std::nullopt);
    for (auto& e : go) ev.push_back(std::move(e));
  }
}

void ctrl_alt_del(EngineState& s, Events& ev) {
  if (!s.mode.is_remote()) return;
  const std::string target = s.mode.target;
  auto releases = keys::release_all(s.key_remap);
  keys::seed_held_modifiers(s.key_remap, s.modifiers_down);
  for (const auto& p : releases) ev.push_back(to(target, key_message(p.code, p.down)));
  for (std::uint8_t k : {code::ControlLeft, code::AltLeft, code::Delete}) ev.push_back(to(target, key_message(k, true)));
  for (std::uint8_t k : {code::Delete, code::AltLeft, code::ControlLeft}) ev.push_back(to(target, key_message(k, false)));
}

}  // namespace

void run_hotkey_action(EngineState& s, const HotkeyAction& action, Events& ev) {
  using Kind = HotkeyAction::Kind;
  switch (action.kind) {
    case Kind::home: bring_pointer_home(s, ev); break;
    case Kind::go_to: {
      Events go = go_to_computer(s, action.computer.value_or(std::string{}), std::nullopt);
      for (auto& e : go) ev.push_back(std::move(e));
      break;
    }
    case Kind::direction: go_direction(s, action.direction, ev); break;
    case Kind::next: go_next(s, ev); break;
    case Kind::lock: {
      Events l = set_locked(s, !s.locked);
      for (auto& e : l) ev.push_back(std::move(e));
      break;
    }
    case Kind::pause: ev.push_back(E::SetSharing{!s.settings.enabled}); break;
    case Kind::driver: ev.push_back(E::BeScreenFor{action.computer}); break;
    case Kind::next_driver: ev.push_back(E::BeScreenForNext{}); break;
    case Kind::send_ctrl_alt_del: ctrl_alt_del(s, ev); break;
  }
}

Events set_locked(EngineState& s, bool locked) {
  Events ev;
  if (s.mode.is_local() || s.locked == locked) return ev;
  s.locked = locked;
  if (!locked) recentre_after_unlock(s, ev);
  ev.push_back(E::ViewChanged{});
  return ev;
}

void recentre_after_unlock(EngineState& s, Events& ev) {
  bool sent = s.relative_sent;
  s.relative_sent = false;
  if (!sent || !s.mode.is_remote()) return;
  auto boxes = placed_boxes(s, s.mode.target);
  if (!boxes) return;
  const DeviceInfo& d = *boxes->device;
  RawRect r = layout::own_bounds(d);
  Point c{r.x + std::floor(r.w * 0.5), r.y + std::floor(r.h * 0.5)};
  c = layout::clamp_move(d, c, c);
  s.mode.pos = layout::local_to_layout(*boxes, c);
  ev.push_back(to(s.mode.target, M::MouseMove{c.x, c.y, 0, d.shape}));
}

}  // namespace sk::engine
