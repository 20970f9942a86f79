#pragma once
// The pointer's road between two computers on in-memory platforms: pushed past A's
// right edge, moved on B, and what B's platform played.

#include <variant>

#include "platform/sim/sim_platform.h"

namespace sk::runtime::testing {

// A's pointer pushed past the right edge of a 1920-wide screen; true once it went away.
inline void push_past_right_edge(sim::SimPlatform& a) {
  a.feed({CapturedInput::Motion{1900, 540, 0, 0}});
  a.feed({CapturedInput::Motion{1919, 540, 19, 0}});
  a.feed({CapturedInput::Motion{1919, 540, 6, 0}});
}

inline int injected_moves(const sim::SimPlatform& b) {
  int n = 0;
  for (const auto& e : b.injected())
    n += std::holds_alternative<InjectEvent::MouseMove>(e.event) || std::holds_alternative<InjectEvent::MouseRelMove>(e.event);
  return n;
}

inline int injected_key(const sim::SimPlatform& b, Key key) {
  int n = 0;
  for (const auto& e : b.injected())
    if (auto* k = std::get_if<InjectEvent::Key>(&e.event); k && k->code == key) ++n;
  return n;
}

// Whether the key's last injected state is down, a release of everything counting as up.
inline bool held_on(const sim::SimPlatform& b, Key key) {
  bool down = false;
  for (const auto& e : b.injected())
    if (auto* k = std::get_if<InjectEvent::Key>(&e.event); k && k->code == key) down = k->down;
    else if (std::holds_alternative<InjectEvent::ReleaseAll>(e.event)) down = false;
  return down;
}

}  // namespace sk::runtime::testing
