// The layout map. A's person sees Birch's box beside Alder's and the pointer crossing
// at that edge; turns the wheel over the map until there is room on the other side,
// drags Birch's box there and lets go. Both settings files then hold Birch's new place
// beside Alder's other edge; the pointer no longer crosses at the old edge, and does at
// the new one.

#include <cmath>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

namespace sk::e2e {
namespace {

const char* const kBoxHover = "Drag to place it \u00B7 right-click for what it can do";

// Whether `theirs` (w x h) sits against `side` of `mine` (w x h), overlapping the middle of that edge.
bool beside(const Place& mine, int mw, int mh, const Place& theirs, int tw, int th, Edge side) {
  switch (side) {
    case Edge::Right:
    case Edge::Left: {
      const long long mid = mine.y + mh / 2;
      const bool touches = side == Edge::Right ? theirs.x == mine.x + mw : theirs.x + tw == mine.x;
      return touches && theirs.y <= mid && mid < theirs.y + th;
    }
    case Edge::Bottom:
    case Edge::Top: {
      const long long mid = mine.x + mw / 2;
      const bool touches = side == Edge::Bottom ? theirs.y == mine.y + mh : theirs.y + th == mine.y;
      return touches && theirs.x <= mid && mid < theirs.x + tw;
    }
  }
  return false;
}

std::string place_text(const std::optional<Place>& p) {
  return p ? std::to_string(p->x) + "," + std::to_string(p->y) : std::string("none");
}

std::string layout(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired(); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return on_layout_map(d, a.name, b.name); }, kWait))
    return "Alder's window does not show both screens on its layout map";
  const auto old_side = side_on_map(*a.drawn(), a.name, b.name);
  if (!old_side) return "Alder's layout map does not show Birch beside Alder";
  const Edge was = *old_side, now = opposite(was);
  const std::string a_id = setting_text(a, "device_id"), b_id = setting_text(b, "device_id");

  if (auto why = crosses_at(a, b, was); !why.empty()) return "before the move, " + why;
  if (auto why = comes_back_over(a, b, was); !why.empty()) return "before the move, " + why;
  j.say(std::string("Birch's box sits at Alder's ") + edge_word(was) + " on the map, and the pointer crosses there");

  if (auto why = rest_on(a, "Birch's box on the map", item(b.name, "custom", Part::Page), kBoxHover); !why.empty())
    return why;
  int turns = 0;
  if (auto why = drag_beyond(a, a.name, b.name, b.name, turns); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return side_on_map(d, a.name, b.name) == now; }, kWait))
    return std::string("after the drag, Alder's layout map does not show Birch at Alder's ") + edge_word(now);

  const int w = a.screen->width(), h = a.screen->height(), bw = b.screen->width(), bh = b.screen->height();
  for (const Person* p : {&a, &b}) {
    std::optional<Place> mine, theirs;
    const bool held = wait_until(
        [&] {
          auto s = settings_of(*p);
          mine = s ? place_in(*s, a_id) : std::nullopt;
          theirs = s ? place_in(*s, b_id) : std::nullopt;
          return mine && theirs && beside(*mine, w, h, *theirs, bw, bh, now);
        },
        kWait);
    if (!held)
      return p->name + "'s config.json does not hold Birch at Alder's " + edge_word(now) + " (Alder at " +
             place_text(mine) + ", Birch at " + place_text(theirs) + ")";
  }
  j.say(std::string(turns ? "with the wheel turned to make room, " : "") + "dragged on the map to Alder's " +
        edge_word(now) + ", Birch's new place is in both settings files, beside that edge");

  if (auto why = stays_at(a, b, was); !why.empty()) return "after the move, " + why;
  if (auto why = crosses_at(a, b, now); !why.empty()) return "after the move, " + why;
  if (auto why = comes_back_over(a, b, now); !why.empty()) return "after the move, " + why;
  j.say(std::string("the pointer no longer crosses at Alder's ") + edge_word(was) + " edge, and crosses at its " +
        edge_word(now) + " edge into Birch's " + edge_word(was) + " edge");
  return {};
}

const bool registered = add_journey("layout", layout);

}  // namespace
}  // namespace sk::e2e
