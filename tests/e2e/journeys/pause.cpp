// Pausing sharing. Alder runs with a desktop tray of the journey's own (its bus, a
// watcher, a panel's hands on the icon's menu). A's person flips the window's
// "Sharing" switch: the word beside it reads "Paused", the settings file holds it, and
// the pointer stays on Alder at the edge where the map shows Birch. Flipped back, the
// word reads "Sharing" and the pointer crosses again. The tray menu's "Pause sharing"
// does the same, and its "Resume sharing" brings the crossing back.

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/tray_stand_in.h"

namespace sk::e2e {
namespace {

const Find kSwitch = any_item("Sharing", "switch", Part::Any);

// The word beside the switch, and the switch in the same position.
bool reads(const Drawn& d, bool sharing) {
  auto sw = kSwitch(d);
  return sw && sw->selected == sharing && shows(d, item(sharing ? "Sharing" : "Paused", "label", Part::Any));
}

std::string settings_hold(const Person& p, bool sharing) {
  std::optional<bool> held;
  const bool ok = wait_until(
      [&] {
        auto s = settings_of(p);
        const json::Value* v = s ? s->find("enabled") : nullptr;
        held = v && v->if_bool() ? std::optional(*v->if_bool()) : std::nullopt;
        return held == sharing;
      },
      kWait);
  if (ok) return {};
  return p.name + "'s config.json holds \"enabled\": " + (held ? (*held ? "true" : "false") : "nothing") +
         " rather than " + (sharing ? "true" : "false");
}

// Paused by `how`: the window says so, the settings keep it, and the pointer stays home.
std::string paused(Person& a, Person& b, Edge side, const std::string& how) {
  if (!wait_drawn(a, [](const Drawn& d) { return reads(d, false); }, kWait))
    return "after " + how + ", the word beside Alder's switch does not read \"Paused\"";
  if (auto why = settings_hold(a, false); !why.empty()) return "after " + how + ", " + why;
  if (auto why = stays_at(a, b, side); !why.empty()) return "paused by " + how + ", " + why;
  return {};
}

// Sharing again by `how`: the word, the settings, and the pointer crossing and coming back.
std::string sharing(Person& a, Person& b, Edge side, const std::string& how) {
  if (!wait_drawn(a, [](const Drawn& d) { return reads(d, true); }, kWait))
    return "after " + how + ", the word beside Alder's switch does not read \"Sharing\"";
  if (auto why = settings_hold(a, true); !why.empty()) return "after " + how + ", " + why;
  if (auto why = crosses_at(a, b, side); !why.empty()) return "after " + how + ", " + why;
  if (auto why = comes_back_over(a, b, side); !why.empty()) return "after " + how + ", " + why;
  return {};
}

// The tray menu's entry with this text, once the menu offers it enabled.
std::optional<TrayStandIn::Entry> offered(TrayStandIn& tray, const std::string& label) {
  std::optional<TrayStandIn::Entry> found;
  wait_until(
      [&] {
        for (const auto& e : tray.menu())
          if (e.label == label && e.enabled) found = e;
        return found.has_value();
      },
      kWait);
  return found;
}

std::string pick(TrayStandIn& tray, const std::string& label) {
  auto entry = offered(tray, label);
  if (!entry) return "Alder's tray menu does not offer \"" + label + "\"";
  return tray.pick(*entry);
}

std::string pause(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  TrayStandIn tray;
  if (auto why = tray.start(j); !why.empty()) return why;
  if (auto why = j.start_paired(tray.env()); !why.empty()) return why;
  if (!wait_until([&] { return !tray.registered().empty(); }, kWait)) return "Alder's tray icon never came to the tray";
  std::optional<Edge> side;
  if (!wait_drawn(a, [&](const Drawn& d) { return (side = side_on_map(d, a.name, b.name)).has_value(); }, kWait))
    return "Alder's layout map does not show Birch beside Alder";
  const std::string edge = std::string("Alder's ") + edge_word(*side) + " edge";
  if (auto why = crosses_at(a, b, *side); !why.empty()) return "while sharing, " + why;
  if (auto why = comes_back_over(a, b, *side); !why.empty()) return "while sharing, " + why;

  if (auto why = press(a, "the Sharing switch", kSwitch, [](const Drawn& d) { return reads(d, false); });
      !why.empty())
    return why;
  if (auto why = paused(a, b, *side, "flipping the switch"); !why.empty()) return why;
  j.say("the Sharing switch flipped off: it reads \"Paused\", config.json holds it, and the pointer stays at " + edge);
  if (auto why = press(a, "the Sharing switch", kSwitch, [](const Drawn& d) { return reads(d, true); });
      !why.empty())
    return why;
  if (auto why = sharing(a, b, *side, "flipping the switch back"); !why.empty()) return why;
  j.say("flipped on again: it reads \"Sharing\", and the pointer crosses at " + edge + " again");

  if (auto why = pick(tray, "Pause sharing"); !why.empty()) return why;
  if (auto why = paused(a, b, *side, "\"Pause sharing\" in the tray menu"); !why.empty()) return why;
  if (!offered(tray, "Resume sharing")) return "after \"Pause sharing\", Alder's tray menu does not offer \"Resume sharing\"";
  j.say("the tray menu's \"Pause sharing\" paused it: the window reads \"Paused\" and the pointer stays at " + edge);
  if (auto why = pick(tray, "Resume sharing"); !why.empty()) return why;
  if (auto why = sharing(a, b, *side, "\"Resume sharing\" in the tray menu"); !why.empty()) return why;
  if (!offered(tray, "Pause sharing")) return "after \"Resume sharing\", Alder's tray menu does not offer \"Pause sharing\"";
  j.say("the tray menu's \"Resume sharing\" brought the crossing back, and the menu offers \"Pause sharing\" again");
  return {};
}

const bool registered = add_journey("pause", pause);

}  // namespace
}  // namespace sk::e2e
