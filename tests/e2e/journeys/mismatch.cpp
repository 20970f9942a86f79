// A computer this one cannot talk to. Birch starts as a copy of the generation before
// this one (SKERRIVALE_PROTOCOL=3): it announces that generation and offers only its
// application protocols. Alder sees it on the network but cannot connect, and Birch's
// card says "Update Skerrivale on Birch to connect", with both versions under it and
// "It runs a version this one cannot talk to." where the pointer rests; the dial between
// them fails. Stopped, Birch is still known to run that build and the notice stays;
// started again as this build, it connects, and the notice goes.

#include <algorithm>

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kTalk = "It runs a version this one cannot talk to.";

std::string title_for(const std::string& name) { return "Update Skerrivale on " + name + " to connect"; }

// The hint under the title: "Skerrivale {theirs} there, {ours} here".
bool versions_under(const Drawn& d) {
  return std::any_of(d.items.begin(), d.items.end(), [](const DrawnItem& it) {
    return it.kind == "label" && it.text.rfind("Skerrivale ", 0) == 0 && it.text.find(" there, ") != std::string::npos &&
           it.text.size() > 5 && it.text.compare(it.text.size() - 5, 5, " here") == 0;
  });
}

std::string mismatch(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string title = title_for(b.name);
  const Find notice = item(title, "label", Part::Any);

  if (auto why = j.start_one(a); !why.empty()) return why;
  if (auto why = j.start_one(b, "SKERRIVALE_PROTOCOL=3"); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, notice) && versions_under(d); }, kWait))
    return "with Birch speaking protocol 3, Alder's window does not show \"" + title +
           "\" with both versions under it";
  if (auto d = a.drawn(); d && listed_connected(*d, b.name)) return "Alder lists Birch under Connected, protocol 3 and all";
  j.say("Birch speaking protocol 3 is seen, not connected: Alder's window shows \"" + title + "\" and both versions");
  if (auto why = rest_on(a, "the notice \"" + title + "\"", notice, kTalk); !why.empty()) return why;
  j.say("resting on it shows \"" + std::string(kTalk) + "\"");
  // Of two trusted computers only the smaller id dials: Birch's dial is turned away, or
  // Alder's is refused for want of a common protocol.
  const bool refused = wait_until(
      [&] {
        return log_has(a, "which speaks protocol 3") || log_has(a, "runs a build that does not speak protocol 4");
      },
      kWait);
  if (!refused) return "Alder's log says neither that it turned Birch away nor that Birch refused its dial";
  if (auto d = a.drawn(); !d || listed_connected(*d, b.name) || !shows(*d, notice))
    return "after the dial between them failed, Alder's window lists Birch under Connected or no longer shows \"" +
           title + "\"";
  j.say("the dial between them failed on the protocol; Alder's window still shows the notice, and Birch not under "
        "Connected");

  // Gone from the network, Birch is still known to run that build: the notice stays.
  const Find near = item("Connecting\u2026", "label", Part::Any);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, near); }, kWait))
    return "while Birch is heard on the network, its card on Alder does not say \"Connecting\u2026\"";
  b.stop();
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows(d, near); }, kWait))
    return "Birch stopped, its card on Alder still says \"Connecting\u2026\"";
  if (auto d = a.drawn(); !d || !shows(*d, notice) || !versions_under(*d))
    return "Birch stopped and no longer heard, Alder's window no longer shows \"" + title + "\" with both versions";
  j.say("Birch stopped and no longer heard on the network: the notice stays, as Alder still knows that build");

  if (auto why = j.start_one(b); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, b.name); }, kWait))
    return "Birch started again as this build, Alder's window does not show it under Connected";
  if (!wait_drawn(a, [&](const Drawn& d) { return !shows(d, any_item(title, "label", Part::Any)); }, kWait))
    return "Birch connected, Alder's window still shows \"" + title + "\"";
  j.say("Birch started again as this build connects, and the notice is gone");
  return {};
}

const bool registered = add_journey("mismatch", mismatch);

}  // namespace
}  // namespace sk::e2e
