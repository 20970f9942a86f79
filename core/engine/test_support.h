#pragma once
// Builders shared by the engine's tests.

#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/engine/engine.h"

namespace sk::engine::test {

inline Monitor mon(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, bool primary = false,
                   std::string name = {}) {
  Monitor m;
  m.name = name.empty() ? "m" + std::to_string(x) + "_" + std::to_string(y) : std::move(name);
  m.rect = RawRect{x, y, w, h};
  m.primary = primary;
  return m;
}

inline DeviceInfo device(std::string id, std::string name, Os os, std::vector<Monitor> monitors) {
  DeviceInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.os = os;
  d.monitors = std::move(monitors);
  return d;
}

inline LocalInput motion(double x, double y, double dx, double dy) {
  LocalInput in;
  in.kind = LocalInput::Kind::Motion;
  in.x = x;
  in.y = y;
  in.dx = dx;
  in.dy = dy;
  return in;
}

inline LocalInput key(Key k, bool down) {
  LocalInput in;
  in.kind = LocalInput::Kind::Key;
  in.code = static_cast<std::uint8_t>(k);
  in.down = down;
  return in;
}

inline LocalInput button(MouseButton b, bool down) {
  LocalInput in;
  in.kind = LocalInput::Kind::Button;
  in.code = static_cast<std::uint8_t>(b);
  in.down = down;
  return in;
}

inline LocalInput wheel(float x, float y) {
  LocalInput in;
  in.kind = LocalInput::Kind::Wheel;
  in.wheel_x = x;
  in.wheel_y = y;
  return in;
}

// The messages of the events sent to one computer, in order.
inline std::vector<protocol::Message> sent_to(const Events& ev, const std::string& id) {
  std::vector<protocol::Message> out;
  for (const auto& e : ev)
    if (auto* t = e.get<EngineEvent::ToComputer>(); t && t->id == id) out.push_back(t->message);
  return out;
}

template <typename T>
int count_of(const Events& ev) {
  int n = 0;
  for (const auto& e : ev) n += e.is<T>();
  return n;
}

}  // namespace sk::engine::test

namespace sk::engine::test {

// An engine on a manual clock, with a simulated local cursor that the system
// keeps on this computer's screens and holds still while the pointer is away.
struct Rig {
  ManualClock clock;
  EngineState s;
  std::uint64_t now = 1'000;
  Point cursor{0, 0};
  bool away = false;

  Rig(DeviceInfo local, Layout layout, EngineSettings settings = {})
      : s(new_engine(std::move(settings), std::move(local), std::move(layout), {}, clock)) {}

  EngineStep step(const LocalInput& in, std::uint64_t advance_ms = 8) {
    now += advance_ms;
    clock.advance(std::chrono::milliseconds(advance_ms));
    EngineStep st = input_step(s, in, now);
    for (const auto& e : st.events) {
      if (auto* p = e.get<EngineEvent::PointerAway>()) away = p->away;
      if (auto* w = e.get<EngineEvent::WarpCursor>()) cursor = {w->x, w->y};
    }
    return st;
  }
  // Moves the mouse by (dx, dy) and reports the cursor where the system puts it.
  EngineStep move(double dx, double dy, std::uint64_t advance_ms = 8) {
    Point want{cursor.x + dx, cursor.y + dy};
    if (!away) cursor = layout::clamp_move(s.local, cursor, want);
    return step(motion(cursor.x, cursor.y, dx, dy), advance_ms);
  }
  EngineStep press(Key k) { return step(key(k, true)); }
  EngineStep release(Key k) { return step(key(k, false)); }
  // Places the cursor without a delta, as the first report after start.
  void place(double x, double y) {
    cursor = {x, y};
    step(motion(x, y, 0, 0));
  }
};

inline Layout layout_of(std::initializer_list<std::pair<std::string, RawOffset>> entries) {
  Layout l;
  l.updated_at = 1;
  for (const auto& [id, off] : entries) l.positions[id] = off;
  return l;
}

inline Hotkey hotkey(Chord chord, HotkeyAction action) { return Hotkey{chord, std::move(action)}; }

}  // namespace sk::engine::test
