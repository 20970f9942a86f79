// Push at an edge to pair what is beyond it. Alder and Birch are paired; Cedar runs on
// the same network on a first start, paired with nobody. On Alder, the pointer pushed
// hard at the edge with nothing beyond it:
//
//   Alder's notice "Cedar is on this network" first says to keep pushing, then asks
//   "Pair with it and place it ...? Key ... -- only if that is the computer you meant."
//   with "Not this one", "Not now" and "Pair now". "Not this one" takes Cedar off the
//   offer (the settings file's no_nudge). From the kept settings again, "Pair now":
//   Cedar's own window asks first, and once allowed Cedar takes its place against the
//   edge that was pushed, where the pointer then crosses into it.

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

namespace sk::e2e {
namespace {

const char* const kNotThisOne = "Not this one";

// Where a side word of the notice puts a computer.
const char* side_text(Edge e) {
  switch (e) {
    case Edge::Left: return "on the left";
    case Edge::Right: return "on the right";
    case Edge::Top: return "above";
    case Edge::Bottom: return "below";
  }
  return "?";
}

bool holds_id(const Person& p, const char* key, const std::string& id) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find(key) : nullptr;
  if (auto* list = v ? v->if_array() : nullptr)
    for (const json::Value& e : *list)
      if (e.if_string() && *e.if_string() == id) return true;
  return false;
}

// Pushes Alder's pointer at the free edge in small steps, each drawn before the next,
// until the offer is ready; on the way the notice says to keep pushing. Why not, or empty.
std::string push_until_offered(Journey& j, Person& a, Edge e, const std::string& cedar_id, bool say) {
  Screen& s = *a.screen;
  const auto [dx, dy] = outward(e);
  const std::string title = "Cedar is on this network";
  const std::string keep = std::string("Keep pushing to offer to pair it, placed ") + side_text(e) + ".";
  const std::string ready = std::string("Pair with it and place it ") + side_text(e) + "? Key " +
                            cedar_id.substr(0, 10) + " -- only if that is the computer you meant.";
  const int x = dx < 0 ? 20 : dx > 0 ? s.width() - 20 : s.width() / 2;
  const int y = dy < 0 ? 20 : dy > 0 ? s.height() - 20 : s.height() / 2;
  glide_to(s, x, y);
  if (!wait_until([&] { return s.pointer() == Pointer{x, y}; }, 5s))
    return "Alder's pointer does not go where the mouse takes it";
  // In from the edge, then against it a little at a time.
  s.move_by(20 * dx, 20 * dy);
  const bool shown = wait_until(
      [&] {
        s.move_by(10 * dx, 10 * dy);
        return wait_drawn(a, [&](const Drawn& d) { return shows_text(d, title); }, 500ms);
      },
      kWait);
  if (!shown) return "pushed at Alder's " + std::string(edge_word(e)) + " edge, Alder's window never says \"" + title + "\"";
  if (auto d = a.drawn(); !d || !shows_text(*d, keep))
    return "as the push began, the notice does not say \"" + keep + "\"";
  const Find pair_now = under(title, "Pair now", Part::Side), not_now = under(title, "Not now", Part::Side);
  if (auto d = a.drawn(); !d || !shows(*d, under(title, kNotThisOne, Part::Side)) || !shows(*d, pair_now) ||
                          shows(*d, not_now))
    return "as the push began, the notice does not offer \"Not this one\" and \"Pair now\" alone";
  const bool offered = wait_until(
      [&] {
        s.move_by(10 * dx, 10 * dy);
        return wait_drawn(a, [&](const Drawn& d) { return shows(d, not_now); }, 500ms);
      },
      kWait);
  if (!offered) return "pushed on at Alder's " + std::string(edge_word(e)) + " edge, the notice never offers \"Not now\"";
  auto d = a.drawn();
  if (!d || !shows_text(*d, ready)) return "the notice does not ask \"" + ready + "\"";
  for (const char* b : {kNotThisOne, "Pair now"})
    if (!shows(*d, under(title, b, Part::Side))) return std::string("the notice has no \"") + b + "\"";
  if (say)
    j.say("pushed at Alder's " + std::string(edge_word(e)) + " edge with nothing beyond it: \"" + title + "\" said \"" +
          keep + "\" with Not this one and Pair now, then \"" + ready + "\" with Not this one, Not now and Pair now");
  return {};
}

std::string push_to_pair(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  Person& c = j.c;
  if (auto why = j.start_paired(); !why.empty()) return why;
  if (auto why = j.start_cedar(); !why.empty()) return why;
  const std::string cedar_id = setting_text(c, "device_id");
  std::optional<Edge> towards_b;
  if (!wait_until([&] { return (towards_b = edge_towards(a, b)).has_value(); }, kWait))
    return "Alder's and Birch's settings never held one layout with both in it";
  const Edge free = opposite(*towards_b);

  // Switched off, the same push offers nothing; on again, it does (below).
  const char* const kSwitch = "Push at an edge to pair what is beyond it";
  if (auto why = press(a, "\"Settings\"", item("Settings", "button", Part::Any),
                       [](const Drawn& d) { return shows_text(d, "Pointer"); });
      !why.empty())
    return why;
  if (auto why = switch_to(a, kSwitch, "nudge", false); !why.empty()) return why;
  {
    Screen& s = *a.screen;
    const auto [dx, dy] = outward(free);
    const int x = dx < 0 ? 20 : dx > 0 ? s.width() - 20 : s.width() / 2;
    const int y = dy < 0 ? 20 : dy > 0 ? s.height() - 20 : s.height() / 2;
    glide_to(s, x, y);
    if (!wait_until([&] { return s.pointer() == Pointer{x, y}; }, 5s)) return "Alder's pointer does not go where the mouse takes it";
    s.move_by(20 * dx, 20 * dy);
    for (int i = 0; i < 16; ++i) {
      s.move_by(10 * dx, 10 * dy);
      if (wait_drawn(a, [](const Drawn& d) { return shows_text(d, "Cedar is on this network"); }, 500ms))
        return std::string("with \"") + kSwitch + "\" off, a push at Alder's free edge still offered Cedar";
    }
  }
  if (auto why = switch_to(a, kSwitch, "nudge", true); !why.empty()) return why;
  j.say(std::string("\"") + kSwitch + "\" clicked off: 8 s of pushing at Alder's free " + edge_word(free) +
        " edge offers nothing; clicked on again for the pushes below");

  // Not this one.
  if (auto why = push_until_offered(j, a, free, cedar_id, true); !why.empty()) return why;
  const Find never = under("Cedar is on this network", kNotThisOne, Part::Side);
  if (auto why = press(a, "\"Not this one\"", never,
                       [&](const Drawn& d) { return !shows_text(d, "Cedar is on this network"); });
      !why.empty())
    return why;
  if (!wait_until([&] { return holds_id(a, "no_nudge", cedar_id); }, kWait))
    return "after \"Not this one\", Alder's settings file does not hold Cedar under no_nudge";
  j.say("\"Not this one\": the notice went, and the settings file keeps Cedar off the offer (no_nudge)");

  // Pair now, from the kept settings.
  a.stop();
  if (auto why = j.start_one(a); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, b.name); }, kWait))
    return "started again, Alder's window does not show Birch under Connected";
  if (auto why = push_until_offered(j, a, free, cedar_id, false); !why.empty()) return "again: " + why;
  const Find pair_now = under("Cedar is on this network", "Pair now", Part::Side);
  const Find asked = under("Alder wants to connect", "Allow", Part::Side);
  if (auto why = press(a, "\"Pair now\"", pair_now, [&](const Drawn& d) { return !shows(d, pair_now); });
      !why.empty())
    return why;
  if (!wait_drawn(c, [&](const Drawn& d) { return shows(d, asked); }, kWait))
    return "after \"Pair now\" on Alder, Cedar's window does not ask \"Alder wants to connect\"";
  if (auto d = a.drawn(); d && listed_connected(*d, c.name))
    return "Alder lists Cedar under Connected before Cedar's owner answered";
  j.say("\"Pair now\": Cedar's own window asks \"Alder wants to connect\" before anything is let in");
  if (auto why = press(c, "Allow under \"Alder wants to connect\"", asked, [&](const Drawn& d) { return !shows(d, asked); });
      !why.empty())
    return why;
  const Find in_turn = under("Cedar wants to connect", "Allow", Part::Side);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, in_turn) || listed_connected(d, c.name); }, kWait))
    return "Alder's window showed neither Cedar's prompt nor Cedar under Connected";
  if (auto d = a.drawn(); d && shows(*d, in_turn))
    if (auto why = press(a, "Allow under \"Cedar wants to connect\"", in_turn,
                         [&](const Drawn& d) { return !shows(d, in_turn); });
        !why.empty())
      return why;
  std::optional<Edge> where;
  auto placed = [&](const Drawn& d) {
    return listed_connected(d, c.name) && (where = side_on_map(d, a.name, c.name)) == free;
  };
  if (!wait_drawn(a, placed, kWait))
    return std::string("Alder's layout map does not show Cedar connected against Alder's ") + edge_word(free) +
           " edge" + (where ? std::string(" (it is at the ") + edge_word(*where) + ")" : std::string());
  if (auto why = crosses_at(a, c, free); !why.empty()) return why;
  j.say(std::string("allowed on Cedar, Cedar took its place against Alder's ") + edge_word(free) +
        " edge on the layout map, and the pointer crosses into it there");
  return {};
}

const bool registered = add_journey("push_to_pair", push_to_pair);

}  // namespace
}  // namespace sk::e2e
