// Appearance. Alder runs on a desktop whose portal (a stand-in on a session bus of the
// journey's own) says light. With "System" chosen the window draws on the light
// background; the desktop turns dark and the window follows, and back to light. Then
// the person chooses "Light", the desktop turns dark, and Alder starts again: the very
// first frame its window draws already has the light background. Last, with the desktop
// light, "Dark" turns the window dark.

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/portal_stand_in.h"

namespace sk::e2e {
namespace {

// The panel fill each theme clears the window with.
const char* const kLight = "#F3F4F8";
const char* const kDark = "#15181E";

std::string theme_of(const std::string& colour) {
  if (colour == kLight) return "light";
  if (colour == kDark) return "dark";
  return colour.empty() ? "no colour" : colour;
}

std::string background_is(const Person& p, const char* want, const std::string& when) {
  std::string seen;
  if (wait_drawn(p, [&](const Drawn& d) { return (seen = d.background) == want; }, kWait)) return {};
  return when + ", " + p.name + "'s window draws on the " + theme_of(seen) + " background (" + seen +
         ") rather than the " + theme_of(want) + " one (" + want + ")";
}

// Chooses the appearance by its segment and waits for the settings file to hold it.
std::string choose(Person& p, const std::string& label, const std::string& saved) {
  const Find segment = any_item(label, "button", Part::Page);
  if (auto why = scroll_to(p, "\"" + label + "\"", segment); !why.empty()) return why;
  if (auto why = press(p, "\"" + label + "\"", segment,
                       [&](const Drawn& d) {
                         auto s = segment(d);
                         return s && s->selected;
                       });
      !why.empty())
    return why;
  std::string held = "nothing";
  const bool ok = wait_until(
      [&] {
        auto s = settings_of(p);
        const json::Value* v = s ? s->find("appearance") : nullptr;
        held = v && v->if_string() ? *v->if_string() : "nothing";
        return held == saved;
      },
      kWait);
  return ok ? std::string() : p.name + "'s config.json holds \"appearance\": " + held + " rather than " + saved;
}

std::string appearance(Journey& j) {
  Person& a = j.a;
  PortalStandIn portal;
  if (auto why = portal.start(j, PortalStandIn::kLight); !why.empty()) return why;
  const std::string env = portal.env() + " SKERRIVALE_TAB=settings";
  if (auto why = j.start_one(a, env); !why.empty()) return why;
  if (auto why = choose(a, "System", "system"); !why.empty()) return why;
  if (auto why = background_is(a, kLight, "with System chosen on a light desktop"); !why.empty())
    return why + (portal.reads() == 0 ? "; the program never asked the portal" : "");
  j.say("System chosen on a desktop whose portal says light: the window draws on the light background");
  portal.turn(PortalStandIn::kDark);
  if (auto why = background_is(a, kDark, "once the desktop turned dark"); !why.empty()) return why;
  portal.turn(PortalStandIn::kLight);
  if (auto why = background_is(a, kLight, "once the desktop turned light again"); !why.empty()) return why;
  j.say("the desktop turned dark and light again, and the window's background followed each time");

  if (auto why = choose(a, "Light", "light"); !why.empty()) return why;
  portal.turn(PortalStandIn::kDark);
  if (auto why = background_is(a, kLight, "with Light chosen on a dark desktop"); !why.empty()) return why;
  a.stop();
  // Started from the settings it keeps now, not the pairing's.
  a.start_with(env);
  std::vector<std::string> shown;
  wait_drawn(a, [&](const Drawn& d) { return !(shown = d.backgrounds).empty(); }, kWait);
  if (shown.empty()) return "Alder's window records no background for its frames";
  if (shown.front() != kLight) {
    std::string all;
    for (const auto& c : shown) all += (all.empty() ? "" : ", ") + theme_of(c);
    return "with Light in its settings file, Alder's first frame drew on the " + theme_of(shown.front()) +
           " background (its backgrounds so far: " + all + ")";
  }
  if (shown.size() != 1) return "with Light in its settings file, Alder's window changed its background after the first frame";
  j.say("with Light in config.json and the desktop dark, Alder's first frame already had the light background");
  portal.turn(PortalStandIn::kLight);
  if (auto why = choose(a, "Dark", "dark"); !why.empty()) return why;
  if (auto why = background_is(a, kDark, "with Dark chosen on a light desktop"); !why.empty()) return why;
  j.say("\"Dark\" chosen on a light desktop: the window draws on the dark background, and config.json holds dark");
  return {};
}

const bool registered = add_journey("appearance", appearance);

}  // namespace
}  // namespace sk::e2e
