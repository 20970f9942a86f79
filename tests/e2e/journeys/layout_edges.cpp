/*
 * Finds the computers' boxes in the frames a window has drawn, drags them about the layout map,
 * and pushes pointers at screen edges to see whether they cross. Checks return an empty string on
 * success and otherwise a sentence that a journey can report as it stands. Nothing is kept between
 * calls except where the pointers and boxes were left, so order matters: `comes_back_over` needs
 * the pointer already on the other screen, as a successful `crosses_at` leaves it, while
 * `stays_at` sets up its own start through `near_edge`.
 */
#include "tests/e2e/journeys/layout_edges.h"

#include <cmath>
#include <vector>

namespace sk::e2e {
namespace {

// How long a pointer has to hold still before its position is judged; read sooner, it could be a
// point along the way.
constexpr auto kQuiet = 300ms;
// How far in from an edge a pointer that just came over it may be.
constexpr int kNearEdge = 40;

std::string at(const Pointer& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// A null pointer is accepted, so lookups can be chained into this without a check. Numbers stored
// as neither signed nor unsigned integers, and values of other types, give nothing rather than 0.
std::optional<long long> integer(const json::Value* v) {
  if (!v) return std::nullopt;
  if (auto* u = v->if_unsigned()) return static_cast<long long>(*u);
  if (auto* s = v->if_signed()) return static_cast<long long>(*s);
  return std::nullopt;
}

// Whether the pointer lies within `near` of that edge of its screen.
bool by_edge(Screen& s, const Pointer& p, Edge e, int near) {
  // Pixels count from 0, so on a screen 1920 wide the right edge with `near` 40 takes x from 1880
  // up, and with `near` 1 only x = 1919, the last column.
  switch (e) {
    case Edge::Left: return p.x < near;
    case Edge::Right: return p.x >= s.width() - near;
    case Edge::Top: return p.y < near;
    case Edge::Bottom: return p.y >= s.height() - near;
  }
  return false;
}

// Where the middle of `theirs` goes to sit on the other side of `mine`: its mirror image.
std::pair<int, int> mirrored(const DrawnItem& mine, const DrawnItem& theirs) {
  // With `mine` centred at x = 400 and `theirs` at 250, the result is 2 * 400 - 250 = 550, as far
  // right of `mine` as `theirs` is left of it.
  return {int(std::lround(2 * mine.screen.cx() - theirs.screen.cx())),
          int(std::lround(2 * mine.screen.cy() - theirs.screen.cy()))};
}

// Whether a box as large as `box` fits around (x, y) inside the page's part of the window.
bool room_for(const Drawn& d, const DrawnItem& box, int x, int y) {
  // The margin and the side panel are given in points, while boxes and window are in pixels. At 2
  // pixels per point the margin is 24 pixels.
  const float margin = 12 * d.pixels_per_point;
  const float left = d.window.x0 + kSideWidth * d.pixels_per_point + margin;
  const float hw = (box.screen.x1 - box.screen.x0) / 2, hh = (box.screen.y1 - box.screen.y0) / 2;
  return x - hw >= left && x + hw <= d.window.x1 - margin && y - hh >= d.window.y0 + margin &&
         y + hh <= d.window.y1 - margin;
}

}  // namespace

// Box positions are compared exactly between polls, and 300ms without a difference counts as rest.
// If that never happens within kWait the result is empty, just as for a missing box.
std::optional<std::vector<DrawnItem>> boxes_at_rest(const Person& p, const std::vector<std::string>& names) {
  std::optional<std::vector<DrawnItem>> last, rest;
  auto since = Clock::now();
  auto same = [](const DrawnItem& x, const DrawnItem& y) {
    return x.screen.x0 == y.screen.x0 && x.screen.y0 == y.screen.y0 && x.screen.x1 == y.screen.x1 &&
           x.screen.y1 == y.screen.y1;
  };
  wait_until(
      [&] {
        auto d = p.drawn();
        std::vector<DrawnItem> now;
        for (const std::string& n : names) {
          auto box = d ? item(n, "custom", Part::Page)(*d) : std::nullopt;
          if (!box) {
            // Forgetting the last sighting makes the next complete one count as moved, so the
            // quiet time starts afresh when a box comes back.
            last.reset();
            return false;
          }
          now.push_back(*box);
        }
        // The first complete sighting has nothing to compare with and counts as a move, which also
        // keeps `*last` from being read while empty.
        bool moved = !last;
        for (std::size_t i = 0; !moved && i < now.size(); ++i) moved = !same((*last)[i], now[i]);
        if (moved) since = Clock::now();
        last = now;
        if (Clock::now() - since >= 300ms) rest = last;
        return rest.has_value();
      },
      kWait);
  return rest;
}

std::string drag_beyond(Person& p, const std::string& pivot, const std::string& from, const std::string& moving,
                        int& turns) {
  // Room is checked before the limit, so there are at most 20 wheel turns and 21 looks. Positions
  // are read anew each round because a turn of the wheel moves the boxes, and `turns` stays 0 when
  // there was room at once.
  for (turns = 0;; ++turns) {
    auto boxes = boxes_at_rest(p, {pivot, from, moving});
    auto d = p.drawn();
    if (!boxes || !d) return p.name + "'s layout map does not show the boxes of " + pivot + ", " + from + " and " + moving;
    const DrawnItem &mine = (*boxes)[0], &theirs = (*boxes)[1], &box = (*boxes)[2];
    const auto [x, y] = mirrored(mine, theirs);
    if (room_for(*d, box, x, y)) {
      if (!drag(*p.screen, box, x, y)) return "the pointer did not follow the drag of " + moving + "'s box";
      return {};
    }
    if (turns == 20) return "turning the wheel over the layout map never made room beside " + pivot + "'s box";
    // Taken before the wheel turns, so that a frame drawn right after it is seen as different.
    // Running out of the 2s is no failure: the next round measures again anyway.
    const std::string before = d->line;
    wheel(*p.screen, int(std::lround(mine.screen.cx())), int(std::lround(mine.screen.cy())), 2);
    wait_drawn(p, [&](const Drawn& now) { return now.line != before; }, 2s);
  }
}

std::pair<int, int> outward(Edge e) {
  switch (e) {
    case Edge::Left: return {-1, 0};
    case Edge::Right: return {1, 0};
    case Edge::Top: return {0, -1};
    case Edge::Bottom: return {0, 1};
  }
  return {0, 0};
}

Edge opposite(Edge e) {
  switch (e) {
    case Edge::Left: return Edge::Right;
    case Edge::Right: return Edge::Left;
    case Edge::Top: return Edge::Bottom;
    case Edge::Bottom: return Edge::Top;
  }
  return e;
}

const char* edge_word(Edge e) {
  switch (e) {
    case Edge::Left: return "left";
    case Edge::Right: return "right";
    case Edge::Top: return "top";
    case Edge::Bottom: return "bottom";
  }
  return "?";
}

// The larger distance between the centres decides: 120 left and 80 down is Left, 50 right and 90
// up is Top. Equal distances go to the left or right side.
std::optional<Edge> side_on_map(const Drawn& d, const std::string& own, const std::string& other) {
  auto mine = item(own, "custom", Part::Page)(d);
  auto theirs = item(other, "custom", Part::Page)(d);
  if (!mine || !theirs) return std::nullopt;
  const float dx = theirs->rect.cx() - mine->rect.cx(), dy = theirs->rect.cy() - mine->rect.cy();
  if (std::fabs(dx) >= std::fabs(dy)) return dx > 0 ? Edge::Right : Edge::Left;
  return dy > 0 ? Edge::Bottom : Edge::Top;
}

std::optional<Place> place_in(const json::Value& settings, const std::string& id) {
  const json::Value* layout = settings.find("layout");
  const json::Value* positions = layout ? layout->find("positions") : nullptr;
  const json::Value* place = positions ? positions->find(id) : nullptr;
  // Both coordinates must be present, so a computer without a stored place is told apart from one
  // placed at 0,0.
  auto x = integer(place ? place->find("x") : nullptr), y = integer(place ? place->find("y") : nullptr);
  if (!x || !y) return std::nullopt;
  return Place{*x, *y};
}

// Missing settings, a missing key and a value that is not text all come back as an empty string,
// so a caller cannot tell these apart.
std::string setting_text(const Person& p, const std::string& key) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find(key) : nullptr;
  return v && v->if_string() ? *v->if_string() : std::string();
}

std::string pointer_on(const Person& b) { return "Pointer on " + b.name; }

std::string crosses_at(Person& a, Person& b, Edge e) {
  Screen& sa = *a.screen;
  Screen& sb = *b.screen;
  // B's pointer starts in the middle, so finding it by the facing edge later shows that it came in
  // there and was not left there before.
  glide_to(sb, sb.width() / 2, sb.height() / 2);
  if (!push_at(sa, sb, e, kWait)) return "pushed at " + a.name + "'s " + edge_word(e) + " edge, the pointer never crossed";
  const Pointer in = settled(sb, kQuiet, kWait);
  if (!by_edge(sb, in, opposite(e), kNearEdge))
    return "the pointer came in on " + b.name + " at " + at(in) + ", not at " + b.name + "'s " + edge_word(opposite(e)) +
           " edge facing " + a.name + "'s " + edge_word(e) + " edge";
  if (auto why = follows_on_b(sa, sb); !why.empty()) return why;
  const std::string says = pointer_on(b);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, says); }, kWait))
    return a.name + "'s window does not say \"" + says + "\" while the pointer is there";
  return {};
}

std::string near_edge(Person& a, Person& b, Edge e) {
  Screen& sa = *a.screen;
  const auto [dx, dy] = outward(e);
  // Along the edge the pointer sits halfway: for the right edge of a 1920 by 1080 screen it goes
  // to 1900,540.
  const int x = dx < 0 ? 20 : dx > 0 ? sa.width() - 20 : sa.width() / 2;
  const int y = dy < 0 ? 20 : dy > 0 ? sa.height() - 20 : sa.height() / 2;
  glide_to(sa, x, y);
  if (!wait_until([&] { return sa.pointer() == Pointer{x, y}; }, 5s))
    return a.name + "'s pointer does not go where the mouse takes it (at " + at(sa.pointer()) + ")";
  // B's pointer may still be moving from an earlier step; `stays_at` takes its position as the
  // baseline right after this.
  settled(*b.screen, kQuiet, kWait);
  return {};
}

std::string stays_at(Person& a, Person& b, Edge e) {
  Screen& sa = *a.screen;
  Screen& sb = *b.screen;
  if (auto why = near_edge(a, b, e); !why.empty()) return why;
  const Pointer b0 = sb.pointer();
  const auto [dx, dy] = outward(e);
  const std::string pushed = "pushed at " + a.name + "'s " + edge_word(e) + " edge, ";
  // From 20 pixels in, 19 stops just short of leaving the screen (1919 on a 1920 wide one) and the
  // further 6 push against the edge. The start and these steps belong together: change one and the
  // other must follow.
  sa.move_by(19 * dx, 19 * dy);
  sa.move_by(6 * dx, 6 * dy);
  if (!wait_until([&] { return by_edge(sa, sa.pointer(), e, 1); }, 5s))
    return pushed + a.name + "'s pointer is at " + at(sa.pointer()) + " rather than against the edge";
  if (auto why = stays_on_a(sa, sb); !why.empty()) return pushed + why;
  if (!(sb.pointer() == b0))
    return pushed + b.name + "'s pointer moved from " + at(b0) + " to " + at(sb.pointer());
  if (auto d = a.drawn(); d && shows_text(*d, pointer_on(b)))
    return pushed + a.name + "'s window says \"" + pointer_on(b) + "\"";
  return {};
}

std::string comes_back_over(Person& a, Person& b, Edge e) {
  Screen& sa = *a.screen;
  const auto [dx, dy] = outward(e);
  const std::string says = pointer_on(b);
  // A's window first says the pointer is on B: a crossing just made may not be
  // drawn yet, and a window that has not caught up would pass for home at once.
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, says); }, kWait))
    return "with the pointer taken over to " + b.name + ", " + a.name + "'s window never says \"" + says + "\"";
  // Small steps back the way it came, each given a moment to be taken, until the
  // window no longer says the pointer is on B.
  const bool home = wait_until(
      [&] {
        // The condition itself moves the mouse, so each poll is one more step: after a crossing to
        // the right, 8 to the left. Waiting up to 1s for the window after each step keeps the
        // pointer from running far into A's screen before the text is seen to go.
        sa.move_by(-8 * dx, -8 * dy);
        return wait_drawn(a, [&](const Drawn& d) { return !shows_text(d, says); }, 1s);
      },
      kWait);
  if (!home)
    return "moved back over " + b.name + "'s " + edge_word(opposite(e)) + " edge, " + a.name +
           "'s window still says \"" + says + "\"";
  // The last steps may carry the pointer a little past the edge, which is why kNearEdge is allowed
  // here and not just the outermost pixel.
  const Pointer out = settled(sa, kQuiet, kWait);
  if (!by_edge(sa, out, e, kNearEdge))
    return "the pointer came home at " + at(out) + ", not at " + a.name + "'s " + edge_word(e) + " edge";
  return stays_on_a(sa, *b.screen);
}

}  // namespace sk::e2e
