// Computers found over Bluetooth. Alder and Birch are on a first start, on a network that
// eats broadcasts (each namespace drops the other's), so their LAN announcements never
// meet; a fake BlueZ on a bus of the journey's own is both computers' radio. In each
// window's Settings the person switches "Find computers over Bluetooth" on by a click,
// and starts each copy again. Birch is then heard only over Bluetooth: Alder reads its
// beacon, and the first-start step "On this network" and the computers list show it.
// Pair on Birch's card asks Birch, over the network at the address its beacon gave, and
// once both allow it each lists the other as connected.

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "tests/e2e/journeys/air.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/first_start.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kSwitch = "Find computers over Bluetooth";
const char* const kHint =
    "For networks that block the usual discovery: guest Wi-Fi with devices hidden from each other, a conference "
    "network, a firewall that eats broadcasts. Bluetooth carries only a name and an address, never your keyboard, "
    "clipboard or screen: the computers find each other that way and connect over the network as they always do. "
    "Off until you switch it on.";
const char* const kRestart = "restart to apply";
const char* const kReady = "Looking, and findable";
const char* const kNearby = "On this network";
// Longer than a sighting is listed without being heard again (10 s), with room.
constexpr auto kStaysListed = 15s;
std::string seconds_since(std::chrono::steady_clock::time_point t) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t).count()) +
         " s";
}

const std::string& in_of(const Journey& j, const Person& p) { return p.key == "a" ? j.args().in_a : j.args().in_b; }

// Each computer's namespace drops the broadcasts that come from the other, as a guest
// network does, and counts them.
std::string eat_broadcasts(Journey& j) {
  for (auto [p, from] : {std::pair{&j.a, kAddressB}, std::pair{&j.b, kAddressA}}) {
    const std::string rules = j.args().run + "/eat-" + p->key + ".nft";
    std::ofstream(rules) << "table ip journey {\n  chain eaten {\n    type filter hook input priority 0;\n"
                         << "    ip saddr " << from << " meta pkttype broadcast counter drop\n  }\n}\n";
    std::string why;
    if (!run_to_end(j, "nft-" + p->key, in_of(j, *p) + " nft -f " + quoted(rules), kWait, why))
      return "the broadcasts to " + p->name + " could not be dropped: " + why;
  }
  return {};
}

// How many of the other's broadcasts the computer's network has eaten.
std::optional<long> eaten(Journey& j, const Person& p) {
  std::string why;
  auto out = run_to_end(j, "eaten-" + p.key, in_of(j, p) + " nft list chain ip journey eaten", kWait, why);
  std::smatch m;
  if (!out || !std::regex_search(*out, m, std::regex("packets ([0-9]+)"))) return std::nullopt;
  return std::stol(m[1]);
}

const Find kBluetoothSwitch = any_item(kSwitch, "switch", Part::Page);
bool switch_on(const Drawn& d) {
  auto s = kBluetoothSwitch(d);
  return s && s->selected;
}

// Off at first with the Part's explanation; on by a click, kept, and the window says
// it takes a restart.
std::string switch_bluetooth_on(Journey& j, Person& p) {
  const std::string what = std::string("the switch \"") + kSwitch + "\" in " + p.name + "'s Settings";
  if (auto why = scroll_to(p, what, kBluetoothSwitch); !why.empty()) return why;
  auto d = p.drawn();
  if (!d || switch_on(*d)) return what + " is on before it was touched";
  if (!shows_text(*d, kHint)) return "under " + what + " the window does not say \"" + kHint + "\"";
  if (auto why = press(p, what, kBluetoothSwitch, switch_on); !why.empty()) return why;
  if (!wait_drawn(p, [](const Drawn& d) { return shows_text(d, kRestart); }, kWait))
    return "after the click on " + what + " the window does not say \"" + kRestart + "\"";
  if (!wait_until([&] { return bool_setting(p, "bluetooth_discovery") == true; }, kWait))
    return "after the click on " + what + ", config.json's bluetooth_discovery is not true";
  j.say(std::string("\"") + kSwitch + "\" switched on by a click in " + p.name + "'s Settings: it says \"" + kRestart +
        "\" and config.json keeps it");
  return {};
}

// Started again with the switch on: its radio is up, and it offers itself.
std::string started_with_bluetooth(Journey& j, Person& p, const std::string& env) {
  p.stop();
  p.start_with(env);
  if (!wait_drawn(p, [](const Drawn& d) { return shows_text(d, kReady) && switch_on(d); }, kWait))
    return p.name + " started again, and its Settings do not say \"" + kReady + "\" under \"" + kSwitch + "\"";
  if (!wait_until([&] { return log_has(p, "over Bluetooth at"); }, kWait))
    return p.name + "'s log never says it offers itself over Bluetooth";
  j.say(p.name + " started again: its Settings say \"" + kReady + "\"");
  return {};
}

// Alder's first-start step and its computers list show Birch, heard over Bluetooth alone.
std::string birch_found(Journey& j, Air& air) {
  Person& a = j.a;
  const Find back = item("Back to the layout", "button", Part::Any);
  const Find where = item("Where is your other computer?", "label", Part::Page);
  const Find next = item("Continue", "button", Part::Page);
  if (auto why = press(a, "\"Back to the layout\"", back,
                       [&](const Drawn& d) { return shows(d, where) || shows(d, next); });
      !why.empty())
    return why;
  if (auto why = past_first_step(a); !why.empty()) return why;
  if (auto why = choose_place(a, kNearby); !why.empty()) return why;
  // A beacon is read again 30 s after its last read, and a sighting is listed for 10 s.
  const Find pair = beside(j.b.name, "Pair");
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, pair) && listed_under(d, kNearby, j.b.name); }, 45s))
    return std::string("Alder's step \"") + kNearby + "\" and its computers list never showed Birch with Pair";
  // Still advertising, it stays listed past the time a sighting not heard again is dropped.
  const auto shown = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - shown < kStaysListed) {
    auto d = a.drawn();
    if (d && !(shows(*d, pair) && listed_under(*d, kNearby, j.b.name)))
      return "Birch went from Alder's list " + seconds_since(shown) + " after it showed, while it still advertises";
    std::this_thread::sleep_for(200ms);
  }
  const std::string beacon = air.beacon_read_of(j.b.name);
  if (beacon.empty()) return "Alder listed Birch, and no beacon of Birch's was read over the fake BlueZ";
  j.say("Alder read Birch's beacon " + beacon + "; its step \"" + kNearby +
        "\" shows Birch with Pair, and its computers list has Birch under \"" + kNearby + "\", for " +
        seconds_since(shown) + " while it advertises");
  return {};
}

std::string bluetooth(Journey& j) {
  if (std::system("command -v nft >/dev/null 2>&1") != 0)
    return skipped("no nft here to make a network that eats broadcasts (Debian package nftables)");
  if (auto why = eat_broadcasts(j); !why.empty()) return why;
  Air air;
  if (auto why = air.start(j); !why.empty()) return why;
  const std::string env = air.env() + " SKERRIVALE_TAB=settings";
  for (Person* p : {&j.a, &j.b}) {
    p->start_with(env);
    if (!wait_drawn(*p, [](const Drawn&) { return true; }, kWait))
      return p->name + "'s window wrote nothing to " + p->items();
  }
  for (Person* p : {&j.a, &j.b})
    if (auto why = switch_bluetooth_on(j, *p); !why.empty()) return why;
  // Each has announced itself on the network by now, and the other never heard it.
  for (auto [p, other] : {std::pair{&j.a, &j.b}, std::pair{&j.b, &j.a}}) {
    std::optional<long> n;
    if (!wait_until([&] { return (n = eaten(j, *p)).value_or(0) > 0; }, kWait))
      return p->name + "'s network never saw a broadcast of " + other->name + "'s to eat";
  }
  j.say("the network eats the broadcasts between them: each one's LAN announcements never reach the other");

  for (Person* p : {&j.a, &j.b})
    if (auto why = started_with_bluetooth(j, *p, env); !why.empty()) return why;
  if (auto why = birch_found(j, air); !why.empty()) return why;

  const Find pair = beside(j.b.name, "Pair");
  if (auto why = press(j.a, "Pair on Birch's card", pair,
                       [](const Drawn& d) { return shows_text(d, "Waiting for Allow over there", true); });
      !why.empty())
    return why;
  if (auto why = let_in_both(j.a, j.b); !why.empty()) return "pairing: " + why;
  j.say("Pair on Birch's card: Alder's card says \"Waiting for Allow over there\" and Birch's window asks \"" +
        j.a.name + " wants to connect\"; Allow on both, and each lists the other under Connected");
  return {};
}

const bool registered = add_journey("bluetooth", bluetooth);

}  // namespace
}  // namespace sk::e2e
