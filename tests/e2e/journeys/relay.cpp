// Two networks and a relay. A relay runs on the third computer, which Birch routes Alder to.
// Both people type its address under "Use my own relay" and start again; each window then
// says the relay is connected. With every packet between Alder and Birch themselves dropped
// on Birch (Birch still routes Alder's packets to the relay), Birch starts again and the two
// connect through the relay: the network map says so, the pointer crosses and a copied text
// pastes on Birch, and the newest line of the connection history reads "Through a relay".
// Alder watches Birch through the relay: Birch's desktop shows in the picture, Alder's bar
// says the picture comes through the meeting point, with its smaller plan when the pointer
// rests there, and Birch lists the watch as such. Birch's "Also through the meeting point,
// at lower quality" switched off ends the watch with its reason, and Alder's card offers
// no "Watch" until it is on again.
// Once the direct way is open again the connection leaves the relay: the map says "Direct"
// and the line reads "Through a relay, then direct".

#include <unistd.h>

#include <cmath>
#include <regex>

#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/picture.h"
#include "tests/e2e/journeys/x_clipboard.h"

namespace sk::e2e {
namespace {

const char* const kOwnRelay = "Use my own relay";
const char* const kRestart = "restart to apply";
const char* const kThrough = "Through a relay";
const char* const kRelayedSwitch = "Also through the meeting point, at lower quality";
const char* const kShared = "Screen shared with Alder";
const char* const kDirectOnly = "That computer only sends its screen over a direct connection.";
// Leaving the relay waits for the direct way to be heard again and tried.
constexpr auto kBackDirect = 90s;

// On Birch: everything from Alder's address to Birch itself, and everything Birch sends onto
// their shared network (its announcements included). What Birch routes between Alder and the
// relay passes through another hook and goes on.
std::string cut_line() {
  return std::string("nft add table ip cut && ") +
         "nft add chain ip cut in '{ type filter hook input priority 0 ; }' && "
         "nft add chain ip cut out '{ type filter hook output priority 0 ; }' && "
         "nft add rule ip cut in ip saddr " + kAddressA + " drop && "
         "nft add rule ip cut out ip daddr 10.77.0.0/24 drop";
}

std::string on_b(Journey& j, const std::string& name, const std::string& commands) {
  std::string why;
  if (!run_to_end(j, name, j.args().in_b + " sh -c " + quoted(commands), 10s, why)) return why;
  return {};
}

// The relay the settings file keeps for the other computer, as that one last said it.
std::optional<std::string> kept_relay_of(const Person& p, const std::string& other_id) {
  auto s = settings_of(p);
  const json::Value* paired = s ? s->find("paired") : nullptr;
  const json::Value* entry = paired ? paired->find(other_id) : nullptr;
  const json::Value* relay = entry ? entry->find("relay") : nullptr;
  if (!relay || !relay->if_string()) return std::nullopt;
  return *relay->if_string();
}

std::string set_relay(Journey& j, Person& p, const std::string& url) {
  if (auto why = type_and_leave(p, kOwnRelay, url); !why.empty()) return why;
  std::string saved;
  if (!wait_until([&] { return (saved = setting_text(p, "relay_url")) == url; }, kWait))
    return "after " + url + " was typed under \"" + kOwnRelay + "\" in " + p.name +
           "'s window, config.json's relay_url holds \"" + saved + "\"";
  const Find restart = after_caption(kOwnRelay, kRestart, "label");
  if (!wait_drawn(p, [&](const Drawn& d) { return shows(d, restart); }, kWait))
    return p.name + "'s window does not say \"" + kRestart + "\" under the new relay";
  j.say(p.name + ": " + url + " typed under \"" + kOwnRelay + "\" is saved, and the window says \"" + kRestart + "\"");
  return {};
}

// Starts the program from what it keeps; done once its Network section says the relay is
// connected and no longer asks for a restart.
std::string start_on_relay(Person& p, const std::string& url) {
  p.start_with("SKERRIVALE_TAB=settings");
  const Find connected = after_caption("Relay", "connected \u00B7 " + url, "label");
  const Find restart = after_caption(kOwnRelay, kRestart, "label");
  if (auto why = scroll_to(p, "the row \"Relay\" saying it is connected", connected); !why.empty()) return why;
  if (auto d = p.drawn(); d && shows(*d, restart))
    return p.name + "'s window still says \"" + kRestart + "\" after it started again with the relay";
  return {};
}

std::string both_connected(Person& a, Person& b, const std::string& when) {
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}})
    if (!wait_drawn(*p, [&](const Drawn& d) { return listed_connected(d, other->name); }, kWait))
      return p->name + "'s window does not show " + other->name + " under Connected " + when;
  return {};
}

// Goes to a page by the button at the top of the window, once `there` holds.
std::string go_to(Person& p, const std::string& button, const std::function<bool(const Drawn&)>& there) {
  return press(p, "\"" + button + "\"", item(button, "button", Part::Any), there);
}

// The route the network map's panel gives for the link to the other, when it shows one.
std::optional<std::string> map_route(const Drawn& d, const std::string& other) {
  if (!shows(d, item("Link to " + other, "label", Part::Page))) return std::nullopt;
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && in_part(d, it, Part::Page) &&
        (it.text == kThrough || it.text == "Direct" || it.text == "Connecting\u2026"))
      return it.text;
  return std::nullopt;
}

// The route on the newest line of the connection history with the other: the first line
// that names it, right of its name.
std::optional<std::string> newest_route(const Drawn& d, const std::string& other) {
  const DrawnItem* name = nullptr;
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && it.text == other && in_part(d, it, Part::Page) && (!name || it.rect.y0 < name->rect.y0))
      name = &it;
  if (!name) return std::nullopt;
  for (const DrawnItem& it : d.items)
    if (it.kind == "label" && it.rect.x0 > name->rect.x0 && std::abs(it.rect.cy() - name->rect.cy()) < 4 &&
        (it.text.rfind(kThrough, 0) == 0 || it.text.rfind("Direct", 0) == 0))
      return it.text;
  return std::nullopt;
}

std::string shown(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "none"; }

// The map's panel for the link to the other says `route`.
std::string map_says(Person& p, const std::string& other, const std::string& route,
                     std::chrono::milliseconds limit) {
  std::optional<std::string> last;
  if (auto why = go_to(p, "Network map", [&](const Drawn& d) { return map_route(d, other).has_value(); });
      !why.empty())
    return why;
  if (!wait_drawn(p, [&](const Drawn& d) { return (last = map_route(d, other)) == route; }, limit))
    return p.name + "'s network map gives the link to " + other + " as " + shown(last) + " rather than \"" + route +
           "\"";
  return {};
}

// The newest line of the connection history with the other, on the page "Show connection
// history" opens, is `wanted` (or begins with it, when `prefix`).
std::string history_says(Person& p, const std::string& other, const std::string& wanted, bool prefix,
                         std::chrono::milliseconds limit) {
  const std::string open = "Show connection history  \u203A";
  const Find button = item(open, "button", Part::Page);
  auto on_history = [&](const Drawn& d) { return shows(d, item("\u2039  Settings", "button", Part::Page)); };
  if (auto why = go_to(p, "Settings", [&](const Drawn& d) { return shows(d, button) || on_history(d); }); !why.empty())
    return why;
  if (auto d = p.drawn(); !d || !on_history(*d)) {
    if (auto why = scroll_to(p, "\"" + open + "\"", button); !why.empty()) return why;
    if (auto why = press(p, "\"" + open + "\"", button, on_history); !why.empty()) return why;
  }
  std::optional<std::string> last;
  auto holds = [&](const Drawn& d) {
    last = newest_route(d, other);
    return last && (prefix ? last->rfind(wanted, 0) == 0 : *last == wanted);
  };
  if (!wait_drawn(p, holds, limit))
    return p.name + "'s connection history gives its newest connection with " + other + " the route " + shown(last) +
           " rather than one " + (prefix ? "beginning with" : "reading") + " \"" + wanted + "\"";
  return {};
}

// The plan the title over Alder's picture gives as its hover text ("W×H at F fps").
std::optional<std::string> plan_over(const Person& a) {
  auto d = a.drawn();
  auto title = d ? any_item("Birch \u00B7 Screen 1", "label", Part::Page)(*d) : std::nullopt;
  if (!title || title->hover.empty()) return std::nullopt;
  return title->hover;
}

// Alder watches Birch while they reach each other only through the relay (their own, so the
// picture may be at most 1920x1080 at 30 frames a second); Birch's switch off ends it.
std::string watch_through_relay(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const Find watch = item("Watch", "button", Part::Side);
  const Find picture = item("watched screen", "custom", Part::Page);
  if (auto why = rest_on(a, "\"Watch\" on Birch's card", watch,
                         "Through the meeting point: a smaller, slower picture until a direct path is found");
      !why.empty())
    return "through the relay, " + why;
  if (auto why = press(a, "\"Watch\" on Birch's card", watch, [&](const Drawn& d) { return shows(d, picture); });
      !why.empty())
    return "through the relay, " + why;
  if (auto why = blocks_shown(j, {}, "watched through the relay, Alder's window"); !why.empty()) return why;
  std::optional<std::string> plan;
  if (!wait_until([&] { return (plan = plan_over(a)).has_value(); }, kWait))
    return "watched through the relay, the title over Alder's picture gives no plan";
  static const std::regex plan_form("^([0-9]+)\u00D7([0-9]+) at ([0-9]+) fps$");
  std::smatch m;
  if (!std::regex_match(*plan, m, plan_form) || std::stoi(m[1].str()) > 1920 || std::stoi(m[2].str()) > 1080 ||
      std::stoi(m[3].str()) > 30)
    return "watched through the relay, the title over Alder's picture gives \"" + *plan +
           "\", not a plan within 1920\u00D71080 at 30 fps";
  const std::string lower = "Through the meeting point \u00B7 lower quality";
  if (auto why = rest_on(a, "\"" + lower + "\" over the picture", item(lower, "label", Part::Page),
                         "No direct path to that computer, so it sends a smaller, slower picture: " +
                             m[1].str() + "\u00D7" + m[2].str() + " at " + m[3].str() +
                             " fps. The full picture comes back by itself once a direct path is found.");
      !why.empty())
    return "watched through the relay, " + why;
  const std::string row = "Screen 1 \u00B7 " + *plan + " \u00B7 watched by Alder \u00B7 through the meeting point";
  // Back from the connection history to Birch's Settings.
  const Find back = item("\u2039  Settings", "button", Part::Page);
  if (auto why = press(b, "\"\u2039  Settings\"", back, [&](const Drawn& d) { return !shows(d, back); }); !why.empty())
    return why;
  if (auto why = scroll_to(b, "\"" + row + "\"", beside(row, "Stop")); !why.empty()) return why;
  j.say("watched through the relay, Alder's picture shows Birch's screen, its bar says \"" + lower +
        "\" and, rested on, gives the plan " + *plan + ", and Birch lists \"" + row + "\"");

  if (auto why = switch_to(b, kRelayedSwitch, "mirror_relayed", false); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows(d, picture) && shows_text(d, kDirectOnly); }, kWait))
    return "with \"" + std::string(kRelayedSwitch) + "\" off on Birch, Alder's page does not give \"" + kDirectOnly +
           "\" in the picture's place";
  if (!wait_drawn(b, [](const Drawn& d) { return !shows_text(d, kShared); }, kWait))
    return "with \"" + std::string(kRelayedSwitch) + "\" off, Birch's window still says \"" + kShared + "\"";
  // The card's "Show" stands for "Watch" while the page holds Birch's screen; neither is offered.
  const Find show = item("Show", "button", Part::Side);
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows(d, watch) && !shows(d, show); }, kWait))
    return "with \"" + std::string(kRelayedSwitch) + "\" off on Birch, Birch's card on Alder still offers to watch";
  if (auto why = press(a, "\"Close\" in the picture's place", item("Close", "button", Part::Page),
                       [&](const Drawn& d) { return !shows_text(d, kDirectOnly); });
      !why.empty())
    return why;
  if (auto d = a.drawn(); !d || shows(*d, watch))
    return "with \"" + std::string(kRelayedSwitch) + "\" off on Birch, Birch's card on Alder offers \"Watch\"";
  if (auto why = switch_to(b, kRelayedSwitch, "mirror_relayed", true); !why.empty()) return why;
  if (!wait_for(a, watch, kWait))
    return "with \"" + std::string(kRelayedSwitch) + "\" on again, Birch's card on Alder does not offer \"Watch\"";
  j.say("\"" + std::string(kRelayedSwitch) + "\" off on Birch ends the watch with \"" + kDirectOnly +
        "\" in Alder's page, and Birch's card offers no \"Watch\" until the switch is on again");
  return {};
}

std::string relay(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = paint_blocks(j.args().display_b); !why.empty()) return why;
  Program& server = j.spawn("relay", j.args().in_c + " " + j.args().tools + "/sk-relay --listen " + kAddressC + ":0");
  const auto printed = wait_line(server, "http://", kWait);
  if (!printed) return std::string("the relay on the third computer never said where it listens");
  const std::string url = *printed;

  if (auto why = j.start_paired("SKERRIVALE_TAB=settings", "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  for (Person* p : {&a, &b})
    if (auto why = set_relay(j, *p, url); !why.empty()) return why;

  // Each starts again with the relay. A hello names the relay only once it answered: Alder starts
  // alone, then Birch beside it, perhaps before its relay answered; Alder starting once more hears
  // Birch's.
  const std::string id_a = setting_text(a, "device_id"), id_b = setting_text(b, "device_id");
  for (Person* p : {&a, &b}) p->stop();
  for (Person* p : {&a, &b})
    if (auto why = start_on_relay(*p, url); !why.empty()) return why;
  if (auto why = both_connected(a, b, "once both started again with the relay"); !why.empty()) return why;
  a.stop();
  if (!wait_drawn(b, [&](const Drawn& d) { return !listed_connected(d, a.name); }, kWait))
    return "Birch's window still shows Alder under Connected after Alder's program ended";
  if (auto why = start_on_relay(a, url); !why.empty()) return why;
  if (auto why = both_connected(a, b, "once Alder started once more"); !why.empty()) return why;
  for (auto [p, other] : {std::pair{&a, id_b}, std::pair{&b, id_a}}) {
    std::optional<std::string> kept;
    if (!wait_until([&] { return (kept = kept_relay_of(*p, other)) == url; }, kWait))
      return p->name + "'s config.json keeps " + shown(kept) + " as the other's relay rather than " + url;
  }
  j.say("both started again: the Network section says \"connected \u00B7 " + url +
        "\" and no longer \"" + kRestart + "\", and each keeps the other's relay");

  // Birch stops, the direct way goes, and Birch starts again.
  b.stop();
  if (!wait_drawn(a, [&](const Drawn& d) { return !listed_connected(d, b.name); }, kWait))
    return "Alder's window still shows Birch under Connected after Birch's program ended";
  if (auto why = on_b(j, "cut", cut_line()); !why.empty()) return "cutting the way between Alder and Birch: " + why;
  if (auto why = start_on_relay(b, url); !why.empty()) return why;
  if (auto why = both_connected(a, b, "with the direct way cut"); !why.empty()) return why;
  for (Person* p : {&a, &b})
    if (auto why = map_says(*p, p == &a ? b.name : a.name, kThrough, kWait); !why.empty()) return why;
  j.say("with the direct way cut, Birch started again: they connect, and both network maps say \"" +
        std::string(kThrough) + "\"");

  auto copier = Copier::open(j.args().display_a);
  if (!copier) return "cannot open " + j.args().display_a + " for an application that copies";
  const std::string text = "copied on Alder, carried by the relay " + std::to_string(::getpid());
  if (auto why = copier->copy({{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}}); !why.empty()) return why;
  if (auto why = cross_to_b(a, b); !why.empty()) return "through the relay, " + why;
  if (auto why = text_pastes(j.args().display_b, text); !why.empty()) return "through the relay, " + why;
  if (auto why = come_home(a, b); !why.empty()) return "through the relay, " + why;
  j.say("through the relay the pointer crossed to Birch and came home, and a text copied on Alder pastes on Birch");

  for (Person* p : {&a, &b})
    if (auto why = history_says(*p, p == &a ? b.name : a.name, kThrough, true, kWait); !why.empty()) return why;
  j.say("the newest line of both connection histories begins \"" + std::string(kThrough) + "\"");

  if (auto why = watch_through_relay(j); !why.empty()) return why;

  if (auto why = on_b(j, "uncut", "nft delete table ip cut"); !why.empty()) return "opening the way again: " + why;
  for (Person* p : {&a, &b})
    if (auto why = map_says(*p, p == &a ? b.name : a.name, "Direct", kBackDirect); !why.empty())
      return "with the direct way open again, " + why;
  const std::string both_ways = std::string(kThrough) + ", then direct";
  for (Person* p : {&a, &b})
    if (auto why = history_says(*p, p == &a ? b.name : a.name, both_ways, false, kWait); !why.empty()) return why;
  j.say("with the direct way open again both maps say \"Direct\", and the line reads \"" + both_ways + "\"");
  return {};
}

const bool registered = add_journey("relay", relay);

}  // namespace
}  // namespace sk::e2e
