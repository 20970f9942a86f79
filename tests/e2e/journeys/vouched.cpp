// A third computer, vouched for. Cedar, on a first start, pairs with Birch alone, by
// Pair in Birch's window and Allow in Cedar's; Birch then vouches for it to Alder.
//
//   Alder's window lists Cedar under "Introduced, waiting for you" with Allow, Not now
//   and Block. Allow lets it in (Cedar, asked about Alder in turn, allows it too): Alder
//   lists it connected and keeps it in its settings file, the layout map shows three
//   screens, and the pointer crosses Alder -> Birch -> Cedar and back.
//   Again from Birch's and Cedar's settings as that pairing left them, and Alder's as
//   the pairing journey kept them: Not now leaves Cedar out, and Alder started again is
//   asked again when Birch vouches for it once more. Block then puts Cedar under
//   Settings -> Blocked computers and in the settings file's blocked list.

#include <cstdlib>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"

namespace sk::e2e {
namespace {

const char* const kTitle = "Introduced, waiting for you";
const char* const kQuestion = "A computer you let in vouches for these. Let each share your mouse and keyboard?";
const char* const kHint = "Allow only the ones you know. Not now asks again next time it is vouched for; Block never does.";
const char* const kBlockHover = "Never ask about this computer again. Undo it under Settings \u2192 Blocked computers.";

// Whether the paired (or blocked) part of a settings file holds the id.
bool file_holds(const Person& p, const char* key, const std::string& id) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find(key) : nullptr;
  if (!v) return false;
  if (v->find(id)) return true;
  if (auto* list = v->if_array())
    for (const json::Value& e : *list)
      if (e.if_string() && *e.if_string() == id) return true;
  return false;
}

// Birch pairs with Cedar by clicks: Pair on Cedar's card in Birch's window, then the
// answers on both; each lists the other as connected and keeps it in its settings file.
std::string birch_pairs_cedar(Journey& j, Person& b, Person& c) {
  if (auto why = pair_by_clicks(b, c, "Pair on Cedar's card in Birch's window", under(c.name, "Pair", Part::Side));
      !why.empty())
    return why;
  const std::string ib = setting_text(b, "device_id"), ic = setting_text(c, "device_id");
  if (!wait_until([&] { return file_holds(b, "paired", ic) && file_holds(c, "paired", ib); }, kWait))
    return "Birch's and Cedar's settings files do not both hold the other as paired";
  j.say("Cedar paired with Birch by clicks in Birch's and Cedar's windows");
  return {};
}

// Alder's vouched list: the title, the question and the hint in their words, Cedar's
// line naming its key and Birch, and the three answers; nothing lets Cedar in yet.
// A vouched computer's line in the notice: its name and the short form of its key.
std::string line_of(const std::string& name, const std::string& id) { return name + " \u00B7 key " + id.substr(0, 10); }
std::string line_of(const std::string& cedar_id) { return line_of("Cedar", cedar_id); }

std::string asked_about_cedar(Journey& j, Person& a, const std::string& cedar_id, bool say) {
  const std::string line = line_of(cedar_id);
  auto listed = [&](const Drawn& d) {
    return shows_text(d, kTitle) && shows_text(d, line) && shows(d, under(kTitle, "Allow", Part::Side));
  };
  if (!wait_drawn(a, listed, kWait)) return "Alder's window never lists \"" + line + "\" under \"" + kTitle + "\"";
  auto d = a.drawn();
  if (!d) return "Alder's window drew nothing";
  for (const char* text : {kQuestion, kHint})
    if (!shows_text(*d, text)) return std::string("under \"") + kTitle + "\" Alder's window does not say \"" + text + "\"";
  if (!shows_text(*d, "Introduced by Birch, ", true))
    return "Cedar's line in Alder's window does not say \"Introduced by Birch, ...\"";
  for (const char* b : {"Not now", "Block"})
    if (!shows(*d, under(line, b, Part::Side))) return std::string("Cedar's line in Alder's window has no \"") + b + "\"";
  if (listed_connected(*d, "Cedar")) return "Alder lists Cedar under Connected before anybody let it in";
  if (file_holds(a, "paired", cedar_id)) return "Alder's settings file holds Cedar as paired before anybody let it in";
  if (say)
    j.say(std::string("Birch vouched for Cedar: Alder's window lists \"") + line + "\" under \"" + kTitle +
          "\", \"Introduced by Birch\", with Allow, Not now and Block");
  return {};
}

// Takes the pointer from `from` (which the mouse on A drives, or A itself) over the edge
// towards `to` by the mouse on A, until `to`'s pointer moves. Why not, or empty.
std::string moves_over(Person& a, Person& from, Person& to, Edge e) {
  const auto [dx, dy] = outward(e);
  const Pointer before = to.screen->pointer();
  const bool went = wait_until(
      [&] {
        a.screen->move_by(40 * dx, 40 * dy);
        return wait_until([&] { return !(to.screen->pointer() == before); }, 200ms);
      },
      kWait);
  if (!went) return "pushed on " + from.name + " towards its " + edge_word(e) + " edge, the pointer never reached " + to.name;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows_text(d, pointer_on(to)); }, kWait))
    return "with the pointer on " + to.name + ", Alder's window does not say \"" + pointer_on(to) + "\"";
  return {};
}

// The pointer from Alder to Birch, on to Cedar and back the same way, at the edges
// Alder's settings file puts them against.
std::string crosses_three(Journey& j, Person& a, Person& b, Person& c, const std::string& cedar_id) {
  std::optional<Place> pa, pb, pc;
  auto placed = [&] {
    auto s = settings_of(a);
    if (!s) return false;
    pa = place_in(*s, setting_text(a, "device_id"));
    pb = place_in(*s, setting_text(b, "device_id"));
    pc = place_in(*s, cedar_id);
    return pa && pb && pc;
  };
  auto side = [](const Place& from, const Place& to) {
    const long long dx = to.x - from.x, dy = to.y - from.y;
    if (std::llabs(dx) >= std::llabs(dy)) return dx > 0 ? Edge::Right : Edge::Left;
    return dy > 0 ? Edge::Bottom : Edge::Top;
  };
  if (!wait_until(placed, kWait)) return "Alder's settings file never places all three computers";
  const Edge ab = side(*pa, *pb);
  std::string moved;
  // A newcomer goes right of everything; where that is Alder's side, the person drags
  // Cedar's box beyond Birch first.
  if (side(*pb, *pc) == opposite(ab)) {
    int turns = 0;
    if (auto why = drag_beyond(a, b.name, a.name, c.name, turns); !why.empty()) return why;
    if (!wait_until([&] { return placed() && side(*pb, *pc) == ab; }, kWait))
      return "after the drag, Alder's settings file does not put Cedar beyond Birch";
    moved = ", once Cedar's box was dragged there on the map";
  }
  const Edge bc = side(*pb, *pc);
  if (auto why = crosses_at(a, b, ab); !why.empty()) return why;
  if (auto why = moves_over(a, b, c, bc); !why.empty()) return why;
  if (auto why = follows_on_b(*a.screen, *c.screen); !why.empty()) return "on Cedar, " + why;
  if (auto why = moves_over(a, c, b, opposite(bc)); !why.empty()) return why;
  // Over Birch to just inside its edge that faces Alder, each step taken before the next.
  Screen& sb = *b.screen;
  const auto [dx, dy] = outward(opposite(ab));
  auto by_far_edge = [&] {
    const Pointer p = sb.pointer();
    return dx > 0 ? p.x >= sb.width() - 60 : dx < 0 ? p.x < 60 : dy > 0 ? p.y >= sb.height() - 60 : p.y < 60;
  };
  const bool across = wait_until(
      [&] {
        if (by_far_edge()) return true;
        const Pointer before = sb.pointer();
        a.screen->move_by(40 * dx, 40 * dy);
        wait_until([&] { return !(sb.pointer() == before); }, 2s);
        return false;
      },
      kWait);
  if (!across) return "back on Birch, the mouse on Alder never took the pointer over to Birch's side facing Alder";
  if (auto why = comes_back_over(a, b, ab); !why.empty()) return why;
  j.say(std::string("with three on the layout map, the pointer crossed Alder -> Birch at Alder's ") + edge_word(ab) +
        " edge, Birch -> Cedar at Birch's " + edge_word(bc) + " edge" + moved + ", and came back the same way");
  return {};
}

std::string keep(const Person& p, const std::string& to) { return copy_settings(p.dir(), to); }

std::string start_from(Person& p, const std::string& folder) {
  if (auto why = copy_settings(folder, p.dir()); !why.empty()) return why;
  p.start_with("");
  if (!wait_drawn(p, [](const Drawn&) { return true; }, kWait)) return p.name + "'s window wrote nothing to " + p.items();
  return {};
}

std::string vouched(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  Person& c = j.c;
  if (auto why = j.start_paired(); !why.empty()) return why;
  if (auto why = j.start_cedar(); !why.empty()) return why;
  if (auto why = birch_pairs_cedar(j, b, c); !why.empty()) return why;
  const std::string cedar_id = setting_text(c, "device_id");
  const std::string kept_b = j.args().run + "/b-with-cedar", kept_c = j.args().run + "/c-with-birch";
  for (auto [p, to] : {std::pair{&b, kept_b}, std::pair{&c, kept_c}})
    if (auto why = keep(*p, to); !why.empty()) return why;

  // Allow.
  if (auto why = asked_about_cedar(j, a, cedar_id, true); !why.empty()) return why;
  if (auto why = rest_on(a, "\"Block\" on Cedar's line", under(line_of(cedar_id), "Block", Part::Side), kBlockHover);
      !why.empty())
    return why;
  const Find allow = under(line_of(cedar_id), "Allow", Part::Side);
  if (auto why = press(a, "Allow on Cedar's line", allow, [&](const Drawn& d) { return !shows_text(d, kTitle); });
      !why.empty())
    return why;
  // Cedar is asked about Alder in turn, as Birch vouched for Alder to it.
  const Find c_allow = under(line_of(a.name, setting_text(a, "device_id")), "Allow", Part::Side);
  if (!wait_drawn(c, [&](const Drawn& d) { return shows(d, c_allow) || listed_connected(d, a.name); }, kWait))
    return "Cedar's window neither asks about Alder nor lists it under Connected";
  if (auto d = c.drawn(); d && shows(*d, c_allow))
    if (auto why = press(c, "Allow on Alder's line in Cedar's window", c_allow,
                         [&](const Drawn& d) { return !shows(d, c_allow); });
        !why.empty())
      return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, "Cedar"); }, kWait))
    return "after Allow, Alder's window does not show Cedar under Connected";
  if (!wait_until([&] { return file_holds(a, "paired", cedar_id); }, kWait))
    return "after Allow, Alder's settings file does not hold Cedar as paired";
  j.say("Allow: the notice went, Alder lists Cedar under Connected and its settings file holds it as paired");
  auto three = [&](const Drawn& d) { return on_layout_map(d, a.name, b.name) && on_layout_map(d, a.name, "Cedar"); };
  if (!wait_drawn(a, three, kWait)) return "Alder's layout map does not show all three screens";
  if (auto why = crosses_three(j, a, b, c, cedar_id); !why.empty()) return why;

  // Not now, from the settings as they were before Alder answered.
  for (Person* p : {&a, &b, &c}) p->stop();
  if (auto why = j.start_one(a); !why.empty()) return why;
  if (auto why = start_from(b, kept_b); !why.empty()) return why;
  if (auto why = start_from(c, kept_c); !why.empty()) return why;
  if (auto why = asked_about_cedar(j, a, cedar_id, false); !why.empty()) return "again: " + why;
  const Find not_now = under(line_of(cedar_id), "Not now", Part::Side);
  if (auto why = press(a, "Not now on Cedar's line", not_now, [&](const Drawn& d) { return !shows_text(d, kTitle); });
      !why.empty())
    return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, b.name); }, kWait))
    return "after Not now, Alder's window does not show Birch under Connected";
  if (auto d = a.drawn(); !d || listed_connected(*d, "Cedar") || file_holds(a, "paired", cedar_id))
    return "after Not now, Alder lets Cedar in";
  j.say("Not now: the notice went, and Cedar is neither under Connected nor in Alder's settings file");
  a.stop();
  a.start_with("");
  if (auto why = asked_about_cedar(j, a, cedar_id, false); !why.empty()) return "after Not now and a restart: " + why;
  j.say("Alder started again: Birch vouched for Cedar once more, and Alder's window asks about it again");

  // Block.
  const Find block = under(line_of(cedar_id), "Block", Part::Side);
  if (auto why = press(a, "Block on Cedar's line", block, [&](const Drawn& d) { return !shows_text(d, kTitle); });
      !why.empty())
    return why;
  if (!wait_until([&] { return file_holds(a, "blocked", cedar_id); }, kWait))
    return "after Block, Alder's settings file does not hold Cedar as blocked";
  if (file_holds(a, "paired", cedar_id)) return "after Block, Alder's settings file holds Cedar as paired";
  const Find settings = any_item("Settings", "button", Part::Any);
  if (auto why = press(a, "the way to Settings", settings, [&](const Drawn& d) { return shows_text(d, "Blocked computers"); });
      !why.empty())
    return "after Block, Settings shows no \"Blocked computers\": " + why;
  // The section opens with the page; its line holds the key and the way back.
  const Find unblock = beside(cedar_id.substr(0, 10), "Unblock");
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, unblock); }, kWait))
    return "under Settings -> \"Blocked computers\" Alder's window shows no line with Cedar's key and Unblock";
  j.say("Block: the notice went, Settings -> \"Blocked computers\" lists Cedar's key " + cedar_id.substr(0, 10) +
        " with Unblock, and the settings file holds it as blocked");
  return {};
}

const bool registered = add_journey("vouched", vouched);

}  // namespace
}  // namespace sk::e2e
