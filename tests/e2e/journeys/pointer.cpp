/*
 * Moves the mouse on one display and reads the pointers on both to tell which computer the mouse
 * controls. edge_towards works out a direction from the two settings files; cross_to_b waits for
 * it, pushes there with push_at and confirms with follows_on_b, while come_home sends the keys and
 * confirms with stays_on_a. The checks return an empty string on success, else a reason their
 * callers can prefix. Nothing is kept between calls, so follows_on_b needs the pointer already
 * over on B, and stays_on_a needs it home.
 */
#include "tests/e2e/journeys/pointer.h"

#include <X11/keysym.h>

#include <cmath>

namespace sk::e2e {
namespace {

constexpr auto kQuiet = 300ms;

std::string at(const Pointer& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

}  // namespace

bool push_at(Screen& a, Screen& b, Edge edge, std::chrono::milliseconds limit) {
  const int w = a.width(), h = a.height();
  // A little way in from the edge, then a push past it in two steps.
  int x = w / 2, y = h / 2, dx = 0, dy = 0;
  switch (edge) {
    case Edge::Left: x = 20, dx = -1; break;
    case Edge::Right: x = w - 20, dx = 1; break;
    case Edge::Top: y = 20, dy = -1; break;
    case Edge::Bottom: y = h - 20, dy = 1; break;
  }
  return wait_until(
      [&] {
        // Each try starts again from inside the screen, since a push that did not cross can leave
        // the pointer against the edge.
        glide_to(a, x, y);
        if (!wait_until([&] { return a.pointer() == Pointer{x, y}; }, 2s)) return false;
        const Pointer b0 = b.pointer();
        // On a 1920 px wide screen the right edge push goes from 1900 to 1919, the last column,
        // and the next 6 px go past it.
        a.move_by(19 * dx, 19 * dy);
        a.move_by(6 * dx, 6 * dy);
        return wait_until([&] { return !(b.pointer() == b0); }, 2s);
      },
      limit);
}

std::optional<Edge> edge_towards(const Person& a, const Person& b) {
  auto sa = settings_of(a), sb = settings_of(b);
  auto text = [](const std::optional<json::Value>& s, const char* key) {
    const json::Value* v = s ? s->find(key) : nullptr;
    return v && v->if_string() ? *v->if_string() : std::string();
  };
  auto positions = [](const std::optional<json::Value>& s) {
    const json::Value* l = s ? s->find("layout") : nullptr;
    return l ? l->find("positions") : nullptr;
  };
  const json::Value *pa = positions(sa), *pb = positions(sb);
  const std::string ia = text(sa, "device_id"), ib = text(sb, "device_id");
  // Once both maps are equal, reading places from A's alone is enough.
  if (!pa || !pb || !(*pa == *pb)) return std::nullopt;
  auto place = [&](const std::string& id) -> std::optional<std::pair<double, double>> {
    const json::Value* p = pa->find(id);
    const json::Value *x = p ? p->find("x") : nullptr, *y = p ? p->find("y") : nullptr;
    // Only whole numbers count; a coordinate of another kind leaves the computer without a place.
    auto num = [](const json::Value* v) -> std::optional<double> {
      if (!v) return std::nullopt;
      if (auto i = v->if_signed()) return double(*i);
      if (auto u = v->if_unsigned()) return double(*u);
      return std::nullopt;
    };
    auto nx = num(x), ny = num(y);
    if (!nx || !ny) return std::nullopt;
    return std::pair{*nx, *ny};
  };
  auto at_a = place(ia), at_b = place(ib);
  if (!at_a || !at_b || ia.empty() || ib.empty()) return std::nullopt;
  const double dx = at_b->first - at_a->first, dy = at_b->second - at_a->second;
  if (dx == 0 && dy == 0) return std::nullopt;
  // The larger offset decides and a tie goes sideways: B at (1920, 200) from A is Right, at (-300,
  // 1080) Bottom.
  if (std::abs(dx) >= std::abs(dy)) return dx > 0 ? Edge::Right : Edge::Left;
  return dy > 0 ? Edge::Bottom : Edge::Top;
}

std::string follows_on_b(Screen& a, Screen& b) {
  // What is left of a push may ride on the next motion: one small step takes it along.
  a.move_by(0, 1);
  const Pointer parked = settled(a, kQuiet, kWait);
  for (int dy : {3, -2, 4}) {
    // Read afresh for each step, so every move is measured from where the last one ended.
    const Pointer before = settled(b, kQuiet, kWait);
    a.move_by(0, dy);
    if (!wait_until([&] { return b.pointer().y == before.y + dy; }, 5s))
      return "B's pointer did not follow the mouse on A by " + std::to_string(dy) + " (at " + at(b.pointer()) +
             " from " + at(before) + ")";
  }
  if (!wait_until([&] { return a.pointer() == parked; }, 5s))
    return "A's pointer left its parked place (" + at(a.pointer()) + ", parked at " + at(parked) + ")";
  return {};
}

std::string stays_on_a(Screen& a, Screen& b) {
  const Pointer a1 = settled(a, kQuiet, kWait), b1 = settled(b, kQuiet, kWait);
  // Heads for the half with more room, so the 8 px are not cut short by the top or bottom edge.
  const int dy = a1.y > a.height() / 2 ? -4 : 4;
  a.move_by(0, dy);
  a.move_by(0, dy);
  if (!wait_until([&] { return a.pointer().y == a1.y + 2 * dy; }, 5s))
    return "A's pointer does not move with the mouse on A (at " + at(a.pointer()) + " from " + at(a1) + ")";
  if (!(b.pointer() == b1)) return "B's pointer still follows the mouse on A";
  return {};
}

std::optional<Edge> wait_edge_towards(const Person& a, const Person& b) {
  std::optional<Edge> edge;
  // The outcome can be dropped: when time runs out, edge holds the last reading, which is none.
  wait_until([&] { return (edge = edge_towards(a, b)).has_value(); }, kWait);
  return edge;
}

std::string cross_to_b(Person& a, Person& b) {
  std::optional<Edge> edge;
  if (!wait_until([&] { return (edge = edge_towards(a, b)).has_value(); }, kWait))
    return "Alder's and Birch's settings never held one layout with both computers in it";
  if (!push_at(*a.screen, *b.screen, *edge, kWait))
    return "the pointer never crossed from Alder to Birch at the edge the layout puts Birch beyond";
  if (auto why = follows_on_b(*a.screen, *b.screen); !why.empty()) return "once across, " + why;
  return {};
}

std::string come_home(Person& a, Person& b) {
  chord(*a.screen, {XK_Control_L, XK_Alt_L, XK_Escape});
  if (!wait_until([&] { return !b.screen->any_key_down(); }, kWait)) return "a key stayed held on Birch";
  if (auto why = stays_on_a(*a.screen, *b.screen); !why.empty()) return "after Ctrl+Alt+Esc, " + why;
  return {};
}

}  // namespace sk::e2e
