#include "core/engine/engine.h"

#include <atomic>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/engine/messages.h"

namespace sk::engine {

InputTransition InputTransition::moved(std::string from, std::string to, std::uint8_t how) {
  InputTransition t;
  t.kind = Kind::Moved;
  t.from = std::move(from);
  t.to = std::move(to);
  t.how = how;
  return t;
}

InputTransition InputTransition::hotkey(Chord chord, HotkeyAction action) {
  InputTransition t;
  t.kind = Kind::Hotkey;
  t.chord = chord;
  t.action = std::move(action);
  return t;
}

InputTransition InputTransition::simple(Kind kind, std::string id) {
  InputTransition t;
  t.kind = kind;
  t.id = std::move(id);
  return t;
}

EngineState new_engine(EngineSettings settings, DeviceInfo local, Layout layout,
                       std::map<std::string, DeviceInfo> known, const Clock& wall) {
  EngineState s;
  s.wall = &wall;
  s.settings = std::move(settings);
  s.pointer_holder = local.id;
  s.layout = std::move(layout);
  s.known = std::move(known);
  s.known[local.id] = local;
  s.local = std::move(local);
  std::vector<const DeviceInfo*> all;
  for (const auto& [id, d] : s.known) all.push_back(&d);
  for (const auto& [id, d] : s.known) layout::place_new_computer(s.layout, d, all, s.wall->system_ms());
  return s;
}

RawOffset own_offset(const EngineState& s) {
  auto it = s.layout.positions.find(s.local.id);
  return it == s.layout.positions.end() ? RawOffset{} : it->second;
}

void end_approach(EngineState& s) {
  s.approach.reset();
  s.last_left_side = kNoSide;
  s.last_left_ms = 0;
}

void record_transition(EngineState& s, InputTransition record) {
  record.at_ms = s.wall->system_ms();
  if (s.history.size() >= kHistoryLimit) s.history.pop_front();
  s.history.push_back(std::move(record));
}

void announce_pointer_holder(EngineState& s, const std::string& id, Events& ev) {
  if (id == s.pointer_holder) return;
  s.pointer_holder = id;
  ev.push_back(E::ToAll{M::PointerAt{id}});
}

void reset_push(EngineState& s, Events& ev) {
  s.push_side = kNoSide;
  s.push_total = 0;
  s.wake_push.reset();
  if (s.nudge && !s.nudge->ready) {
    s.nudge.reset();
    ev.push_back(E::ViewChanged{});
  }
}

Events go_to_computer(EngineState& s, const std::string& id, std::optional<Point> at) {
  Events ev;
  if (id == s.local.id) {
    bring_pointer_home(s, ev);
    return ev;
  }
  if (!s.settings.enabled) return ev;
  auto boxes = placed_boxes(s, id);
  if (!boxes) return ev;
  const DeviceInfo& d = *boxes->device;
  if (!layout::has_own_monitors(d)) return ev;
  Point p;
  if (at) {
    p = *at;
  } else {
    const Monitor* pick = nullptr;
    const Monitor* first = nullptr;
    layout::for_each_own(d, [&](const Monitor& m) {
      if (!first) first = &m;
      if (!pick && m.primary) pick = &m;
    });
    if (!pick) pick = first;
    RawRect r = pick ? pick->rect : layout::own_bounds(d);
    p = {r.x + r.w * 0.5, r.y + r.h * 0.5};
  }
  p = layout::clamp_move(d, p, p);
  bool from_home = s.mode.is_local();
  if (from_home) {
    Point h;
    if (s.last_pos) {
      h = *s.last_pos;
    } else {
      RawRect b = layout::own_bounds(s.local);
      h = {b.x + b.w * 0.5, b.y + b.h * 0.5};
    }
    s.home_point = layout::clamp_move(s.local, h, h);
    end_approach(s);
  } else {
    if (s.mode.target == id) return ev;
    leave_peer(s, s.mode.target, ev);
  }
  enter_peer(s, id, p, from_home, kNoEdge, ev);
  return ev;
}

void bring_pointer_home(EngineState& s, Events& ev) {
  if (s.mode.is_local()) return;
  std::string target = s.mode.target;
  leave_peer(s, target, ev);
  Point h = layout::clamp_move(s.local, s.home_point, s.home_point);
  arrive_home(s, h.x, h.y, kNoEdge, ev);
}

void arrive_home(EngineState& s, double x, double y, std::uint8_t how, Events& ev) {
  if (s.mode.is_remote()) {
    record_transition(s, InputTransition::moved(s.mode.target, s.local.id, how));
    s.mode = Mode{};
  }
  announce_pointer_holder(s, s.local.id, ev);
  s.last_pos = Point{x, y};
  s.warp_target = Point{x, y};
  s.warp_state = 0;
  end_approach(s);
  s.locked = false;
  s.relative_sent = false;
  ev.push_back(E::PointerAway{false});
  ev.push_back(E::WarpCursor{x, y});
  ev.push_back(E::ViewChanged{});
}

void leave_peer(EngineState& s, const std::string& id, Events& ev) {
  s.terminal_in_front.reset();
  end_approach(s);
  auto releases = keys::release_all(s.key_remap);
  if (s.peers.count(id)) {
    for (const auto& p : releases) ev.push_back(to(id, key_message(p.code, p.down)));
    CodeSet down = s.buttons_down;
    s.buttons_down.clear();
    down.for_each([&](std::uint8_t b) {
      if (s.buttons_passed.contains(b)) s.buttons_down.insert(b);
      else ev.push_back(to(id, button_message(b, false)));
    });
    ev.push_back(to(id, M::Leave{}));
  } else {
    CodeSet down = s.buttons_down;
    s.buttons_down.clear();
    down.for_each([&](std::uint8_t b) {
      if (s.buttons_passed.contains(b)) s.buttons_down.insert(b);
    });
  }
}

// Settings and letting go.

Events apply_settings(EngineState& s, EngineSettings settings) {
  Events ev;
  if (!settings.enabled && s.mode.is_remote()) bring_pointer_home(s, ev);
  s.settings = std::move(settings);
  ev.push_back(E::ViewChanged{});
  return ev;
}

Events let_go_of_everything(EngineState& s) {
  Events ev;
  record_transition(s, InputTransition::simple(InputTransition::Kind::LetGo));
  bring_pointer_home(s, ev);
  s.modifiers_down.clear();
  s.keys_consumed.clear();
  s.keys_passed.clear();
  s.buttons_passed.clear();
  s.keys_masked.clear();
  s.buttons_down.clear();
  end_approach(s);
  reset_push(s, ev);
  return ev;
}

// Entering another computer.

void enter_peer(EngineState& s, const std::string& id, Point p, bool from_home, std::uint8_t how, Events& ev) {
  auto boxes = placed_boxes(s, id);
  if (!boxes) {
    // Every caller found the computer under the same lock; if that ever fails,
    // the local input must keep working rather than stop.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      log::error(kLogTarget, "not entering {}: it is not a connected, placed computer", identity::short_id(id));
    }
    return;
  }
  Point l = layout::local_to_layout(*boxes, p);
  std::string from = s.mode.is_remote() ? s.mode.target : s.local.id;
  record_transition(s, InputTransition::moved(from, id, how));
  s.mode = Mode{Mode::Kind::Remote, id, l};
  s.locked = false;
  s.relative_sent = false;
  if (s.picture_peer) {
    std::string picture = *s.picture_peer;
    s.picture_peer.reset();
    for (const auto& k : keys::release_all(s.key_remap)) ev.push_back(to(picture, key_message(k.code, k.down)));
  }
  keys::seed_held_modifiers(s.key_remap, s.modifiers_down);
  if (from_home) ev.push_back(E::PointerAway{true});
  announce_pointer_holder(s, id, ev);
  std::optional<LockKeys> locks;
  if (s.caps_lock || s.num_lock) locks = LockKeys{s.caps_lock, s.num_lock};
  auto it = s.peers.find(id);
  std::uint64_t shape = it != s.peers.end() ? it->second.shape : 0;
  ev.push_back(to(id, M::Enter{p.x, p.y, locks, shape}));
  if (s.settings.share_clipboard) ev.push_back(E::OfferClipboard{id});
  ev.push_back(E::ViewChanged{});
}

void set_pointer_in_picture(EngineState& s, std::optional<std::string> id, bool live) {
  s.live_pointer = live;
  if (s.picture_escaped) {
    if (id == s.picture_escaped) id.reset();
    else s.picture_escaped.reset();
  }
  if (s.picture_peer) {
    if (id == s.picture_peer) return;
    s.picture_peer.reset();
    keys::release_all(s.key_remap);
  }
  if (id && s.mode.is_local()) {
    keys::seed_held_modifiers(s.key_remap, s.modifiers_down);
    s.picture_peer = std::move(id);
  }
}

// This computer's record.

namespace {

template <typename T, typename Eq>
Events set_local(EngineState& s, T DeviceInfo::*field, T value, Eq eq, bool save_layout, bool view) {
  Events ev;
  if (eq(s.local.*field, value)) return ev;
  s.local.*field = std::move(value);
  s.known[s.local.id] = s.local;
  ev.push_back(E::ToAll{device_message(s.local)});
  if (save_layout) ev.push_back(E::SaveLayout{});
  if (view) ev.push_back(E::ViewChanged{});
  return ev;
}

constexpr auto kEqual = [](const auto& a, const auto& b) { return a == b; };

}  // namespace

Events set_local_name(EngineState& s, std::string name) {
  return set_local(s, &DeviceInfo::name, std::move(name), kEqual, true, true);
}
Events set_local_wake(EngineState& s, std::vector<Wake> wake) {
  return set_local(s, &DeviceInfo::wake, std::move(wake), kEqual, false, false);
}
Events set_local_battery(EngineState& s, std::optional<std::uint8_t> level, bool charging) {
  Events ev;
  if (s.local.battery == level && s.local.charging == charging) return ev;
  s.local.battery = level;
  s.local.charging = charging;
  s.known[s.local.id] = s.local;
  ev.push_back(E::ToAll{device_message(s.local)});
  ev.push_back(E::ViewChanged{});
  return ev;
}
Events set_local_keyboard_languages(EngineState& s, std::vector<std::string> languages) {
  return set_local(s, &DeviceInfo::keyboard_languages, std::move(languages), kEqual, false, true);
}
Events set_local_mirroring(EngineState& s, bool on) {
  return set_local(s, &DeviceInfo::mirroring, on, kEqual, false, true);
}
Events set_local_mirrors_relayed(EngineState& s, bool on) {
  return set_local(s, &DeviceInfo::mirrors_relayed, on, kEqual, false, true);
}
Events set_local_extending(EngineState& s, bool on) {
  return set_local(s, &DeviceInfo::extending, on, kEqual, false, true);
}
Events set_local_privacy(EngineState& s, bool on) { return set_local(s, &DeviceInfo::privacy, on, kEqual, false, true); }
Events set_local_shares_internet(EngineState& s, bool on) {
  return set_local(s, &DeviceInfo::shares_internet, on, kEqual, false, true);
}
Events set_local_takes_screen(EngineState& s, bool on) {
  return set_local(s, &DeviceInfo::takes_screen, on, kEqual, false, true);
}
Events set_local_clipboard_off(EngineState& s, bool on) {
  return set_local(s, &DeviceInfo::clipboard_off, on, kEqual, false, true);
}

Events set_pending_asks(EngineState& s, std::vector<PendingAsk> asks) {
  Events ev;
  if (asks == s.pending_asks) return ev;
  s.pending_asks = std::move(asks);
  if (s.nudge) {
    bool take;
    if (s.nudge->id) {
      take = true;
      for (const auto& a : s.pending_asks)
        if (a.id == *s.nudge->id) take = false;
    } else {
      take = s.pending_asks.empty();
    }
    if (take) take_nudge(s, ev);
  }
  return ev;
}

void take_nudge(EngineState& s, Events& ev) {
  s.push_side = kNoSide;
  s.push_total = 0;
  s.nudge_since.reset();
  if (s.nudge) {
    s.nudge.reset();
    ev.push_back(E::ViewChanged{});
  }
}

Events confirm_nudge(EngineState& s, const std::string& id) {
  Events ev;
  if (!s.nudge || !s.nudge->id || *s.nudge->id != id) return ev;
  s.arrival = std::make_pair(id, s.nudge->side);
  take_nudge(s, ev);
  ev.push_back(E::AskToPair{id});
  return ev;
}

Events send_ctrl_alt_del(EngineState& s, const std::string& id) {
  Events ev;
  if (!s.mode.targets(id)) {
    Events go = go_to_computer(s, id, std::nullopt);
    for (auto& e : go) ev.push_back(std::move(e));
  }
  if (s.mode.targets(id)) run_hotkey_action(s, HotkeyAction::simple(HotkeyAction::Kind::send_ctrl_alt_del), ev);
  return ev;
}

}  // namespace sk::engine
