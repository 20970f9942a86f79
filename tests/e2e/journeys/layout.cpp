// The layout map. A's person sees Birch's box beside Alder's and the pointer crossing
// at that edge; turns the wheel over the map until there is room on the other side,
// drags Birch's box there and lets go. Both settings files then hold Birch's new place
// beside Alder's other edge; the pointer no longer crosses at the old edge, and does at
// the new one. The wheel zooms the map and "Fit to view" brings it back to the first fit;
// "Auto-arrange" puts Birch in one row to the right of Alder, top edges level, in both
// settings files and where the pointer crosses.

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

float width_of(const DrawnItem& it) { return it.screen.x1 - it.screen.x0; }

// The map zoomed by the wheel, then "Fit to view": Birch's box back to the width the first
// fit gave it.
std::string fit_to_view(Journey& j, Person& a, const std::string& other, float fitted) {
  const Find fit = item("\u26F6", "icon button", Part::Page);
  if (auto why = rest_on(a, "the map's \"\u26F6\"", fit, "Fit to view"); !why.empty()) return why;
  auto both = boxes_at_rest(a, {a.name, other});
  if (!both) return "Alder's layout map does not show both boxes";
  wheel(*a.screen, int(std::lround((*both)[0].screen.cx())), int(std::lround((*both)[0].screen.cy())), 3);
  if (!wait_drawn(a, [&](const Drawn& d) {
        auto t = item(other, "custom", Part::Page)(d);
        return t && std::abs(width_of(*t) - fitted) > 4;
      }, kWait))
    return "turning the wheel over the layout map did not zoom it";
  auto zoomed = boxes_at_rest(a, {a.name, other});
  if (!zoomed) return "Alder's layout map does not show both boxes after the zoom";
  if (auto why = press(a, "the map's \"\u26F6\"", fit, [](const Drawn&) { return true; }); !why.empty()) return why;
  std::optional<std::vector<DrawnItem>> back;
  if (!wait_until([&] {
        back = boxes_at_rest(a, {a.name, other});
        return back && std::abs(width_of((*back)[1]) - fitted) <= 1;
      }, kWait))
    return "after \"Fit to view\", Birch's box is " + std::to_string(back ? width_of((*back)[1]) : 0.f) +
           " px wide rather than the " + std::to_string(fitted) + " px of the first fit";
  j.say("the wheel zoomed the map (Birch's box " + std::to_string(int(fitted)) + " px wide, then " +
        std::to_string(int(width_of((*zoomed)[1]))) + " px); \"\u26F6\" (\"Fit to view\") fitted it again");
  return {};
}

// "Auto-arrange": this computer first, the others in one row to its right, top edges at 0.
std::string auto_arrange(Journey& j, Person& a, Person& b, const std::string& a_id, const std::string& b_id) {
  const Find arrange = item("\u229E", "icon button", Part::Page);
  if (auto why = rest_on(a, "the map's \"\u229E\"", arrange, "Auto-arrange"); !why.empty()) return why;
  if (auto why = press(a, "the map's \"\u229E\"", arrange,
                       [&](const Drawn& d) { return side_on_map(d, a.name, b.name) == Edge::Right; });
      !why.empty())
    return "after \"Auto-arrange\", " + why;
  const long long w = a.screen->width();
  for (const Person* p : {&a, &b}) {
    std::optional<Place> mine, theirs;
    if (!wait_until([&] {
          auto s = settings_of(*p);
          mine = s ? place_in(*s, a_id) : std::nullopt;
          theirs = s ? place_in(*s, b_id) : std::nullopt;
          return mine && theirs && mine->x == 0 && mine->y == 0 && theirs->x == w && theirs->y == 0;
        }, kWait))
      return p->name + "'s config.json holds Alder at " + place_text(mine) + " and Birch at " + place_text(theirs) +
             " after \"Auto-arrange\", rather than 0,0 and " + std::to_string(w) + ",0";
  }
  if (auto why = crosses_at(a, b, Edge::Right); !why.empty()) return "after \"Auto-arrange\", " + why;
  if (auto why = comes_back_over(a, b, Edge::Right); !why.empty()) return "after \"Auto-arrange\", " + why;
  j.say("\"\u229E\" (\"Auto-arrange\") put Birch back in a row right of Alder: 0,0 and " + std::to_string(w) +
        ",0 in both settings files, and the pointer crosses at Alder's right edge");
  return {};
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
  auto first_fit = boxes_at_rest(a, {a.name, b.name});
  if (!first_fit) return "Alder's layout map does not show both boxes at rest";
  const float fitted = width_of((*first_fit)[1]);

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
  if (auto why = fit_to_view(j, a, b.name, fitted); !why.empty()) return why;
  if (auto why = auto_arrange(j, a, b, a_id, b_id); !why.empty()) return why;

  // Alder's own box dragged to Birch's other side: Birch is then at Alder's left.
  if (auto why = drag_beyond(a, b.name, a.name, a.name, turns); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return side_on_map(d, a.name, b.name) == Edge::Left; }, kWait))
    return "after Alder's own box was dragged past Birch's, the map does not show Birch at Alder's left";
  if (auto why = crosses_at(a, b, Edge::Left); !why.empty()) return "after Alder's box was dragged, " + why;
  if (auto why = comes_back_over(a, b, Edge::Left); !why.empty()) return "after Alder's box was dragged, " + why;
  j.say("Alder's own box dragged to Birch's other side: the map shows Birch at Alder's left, and the pointer "
        "crosses at Alder's left edge");
  return {};
}

const bool registered = add_journey("layout", layout);

}  // namespace
}  // namespace sk::e2e
