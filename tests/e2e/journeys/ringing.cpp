// Ringing. Alder opens the menu of Birch's card and chooses "Ring": Birch's window
// says "Alder is looking for this computer". A key pressed on Birch's keyboard ends it
// there, while Alder's menu still offers "Stop ringing", as Birch never said. Alder
// chooses it, then "Ring" again, and Birch's window names Alder once more; a last
// "Stop ringing" ends that ring from Alder's side.

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kLooking = "Alder is looking for this computer";

// A ring lasts half a minute from its request unless something ends it first.
constexpr auto kRingLength = 30s;

bool rung(const Drawn& d) { return shows_text(d, kLooking); }

// Whether Birch's window stops saying it is looked for before the ring asked for at
// `asked` (or later) would have ended by itself.
bool ended_before_its_time(const Person& b, Clock::time_point asked) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(asked + kRingLength - Clock::now());
  return left.count() > 0 && wait_drawn(b, [](const Drawn& d) { return !rung(d); }, left);
}

// Opens the menu of Birch's card and chooses that entry; done once the menu has closed.
std::string choose(Person& a, const std::string& name, const std::string& entry) {
  const Find more = item("More", "menu button", Part::Side);
  const Find chosen = item(entry, "menu item", Part::Any);
  auto open = [&](const Drawn& d) { return shows(d, item("Info", "menu button", Part::Any)); };
  if (auto why = press(a, "the menu of " + name + "'s card", more, open); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, chosen); }, kWait)) {
    std::string offered;
    if (auto d = a.drawn())
      for (const DrawnItem& it : d->items)
        if (it.kind == "menu item") offered += (offered.empty() ? "" : ", ") + ("\"" + it.text + "\"");
    return "the menu of " + name + "'s card offers no \"" + entry + "\" (it offers " + offered + ")";
  }
  return press(a, "\"" + entry + "\" in the menu of " + name + "'s card", chosen,
               [&](const Drawn& d) { return !open(d); });
}

std::string ringing(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  if (auto why = j.start_paired(); !why.empty()) return why;
  if (auto d = b.drawn(); d && rung(*d)) return "Birch's window says \"" + std::string(kLooking) + "\" before any ring";

  auto asked = Clock::now();
  if (auto why = choose(a, b.name, "Ring"); !why.empty()) return why;
  if (!wait_drawn(b, rung, kWait)) return "after \"Ring\", Birch's window does not say \"" + std::string(kLooking) + "\"";
  j.say("\"Ring\" on Birch's card: Birch's window says \"" + std::string(kLooking) + "\"");

  tap(*b.screen, XK_Shift_L);
  if (!ended_before_its_time(b, asked))
    return "a key pressed on Birch did not end the ring: its window said \"" + std::string(kLooking) +
           "\" until the ring's own half minute was over";
  j.say("a key pressed on Birch ended the ring there");

  // Alder's window was not told: it offers to stop what it still takes for ringing.
  if (auto why = choose(a, b.name, "Stop ringing"); !why.empty()) return why;
  if (auto d = b.drawn(); d && rung(*d)) return "after \"Stop ringing\", Birch's window says \"" + std::string(kLooking) + "\"";
  asked = Clock::now();
  if (auto why = choose(a, b.name, "Ring"); !why.empty()) return "after \"Stop ringing\", " + why;
  if (!wait_drawn(b, rung, kWait))
    return "after \"Stop ringing\" and \"Ring\", Birch's window does not name Alder again";
  j.say("\"Stop ringing\", then \"Ring\": Birch's window names Alder again");

  if (auto why = choose(a, b.name, "Stop ringing"); !why.empty()) return why;
  if (!ended_before_its_time(b, asked))
    return "Alder's \"Stop ringing\" did not end the ring: Birch's window said \"" + std::string(kLooking) +
           "\" until the ring's own half minute was over";
  j.say("\"Stop ringing\" on Alder ended the ring on Birch");
  return {};
}

const bool registered = add_journey("ringing", ringing);

}  // namespace
}  // namespace sk::e2e
