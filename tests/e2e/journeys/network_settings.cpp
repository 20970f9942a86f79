// "Find computers over Bluetooth" on Alder's Settings page, past what the bluetooth
// journey shows. Switched on, started again on a system bus nobody listens on, Alder
// says why Bluetooth could not start here and still connects to Birch over the network.
// Started again with a fake BlueZ as its radio it is "Looking, and findable"; switched
// off then, it is "Still findable until Skerrivale restarts"; started again, it says
// nothing of Bluetooth and registers no advertisement. No radio of the machine is used.

#include "tests/e2e/journeys/air.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kBluetooth = "Find computers over Bluetooth";
const char* const kRestart = "restart to apply";
const char* const kNotStarted = "Bluetooth could not be started on this computer (";
const char* const kReady = "Looking, and findable";
const char* const kStill = "Still findable until Skerrivale restarts";

const Find kSwitch = any_item(kBluetooth, "switch", Part::Page);

bool any_line(const Drawn& d) {
  return shows_text(d, kRestart) || shows_text(d, kNotStarted, true) || shows_text(d, kReady) ||
         shows_text(d, kStill);
}

// Alder started again with these variables, connected to Birch, its switch in view.
std::string again(Journey& j, const std::string& env) {
  Person& a = j.a;
  a.stop();
  a.start_with(env);
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, j.b.name); }, kWait))
    return "started again, Alder's list never showed Birch under Connected";
  return scroll_to(a, "the switch \"" + std::string(kBluetooth) + "\"", kSwitch);
}

std::string network_settings(Journey& j) {
  Person& a = j.a;
  Air air;
  if (auto why = air.start(j); !why.empty()) return why;
  const std::string nobody = "SKERRIVALE_TAB=settings DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + j.args().run + "/no-bus";
  const std::string radio = "SKERRIVALE_TAB=settings " + air.env();
  if (auto why = j.start_paired(nobody); !why.empty()) return why;
  if (auto why = scroll_to(a, "the switch \"" + std::string(kBluetooth) + "\"", kSwitch); !why.empty()) return why;
  if (auto d = a.drawn(); !d || any_line(*d))
    return "Alder's Network section has a Bluetooth line before the switch was touched";
  if (auto why = switch_to(a, kBluetooth, "bluetooth_discovery", true); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kRestart); }, kWait))
    return std::string("with \"") + kBluetooth + "\" on, Alder's window does not say \"" + kRestart + "\"";

  if (auto why = again(j, nobody); !why.empty()) return why;
  std::string line;
  auto says_why = [&](const Drawn& d) {
    for (const DrawnItem& it : d.items)
      if (it.kind == "label" && it.text.rfind(kNotStarted, 0) == 0) line = it.text;
    return !line.empty() && !shows_text(d, kRestart);
  };
  if (!wait_drawn(a, says_why, kWait))
    return std::string("started again with no radio to be had, Alder's Network section never said \"") + kNotStarted +
           "...\"";
  j.say("switched on and started again with no system bus to be had: \"" + line +
        "\", and Birch is connected over the network all the same");

  if (auto why = again(j, radio); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kReady); }, kWait))
    return std::string("started again with the fake BlueZ as its radio, Alder does not say \"") + kReady + "\"";
  if (!wait_until([&] { return air.advertisements() == 1; }, kWait))
    return "Alder says it is findable, yet registered " + std::to_string(air.advertisements()) +
           " advertisements with the fake BlueZ rather than one";
  if (auto why = switch_to(a, kBluetooth, "bluetooth_discovery", false); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kStill) && !shows_text(d, kReady); }, kWait))
    return std::string("switched off while findable, Alder's Network section does not say \"") + kStill + "\"";
  j.say(std::string("with the fake BlueZ: \"") + kReady + "\" and one advertisement; switched off, \"" + kStill + "\"");

  if (auto why = again(j, radio); !why.empty()) return why;
  if (auto d = a.drawn(); !d || any_line(*d))
    return "started again with the switch off, Alder's Network section still has a Bluetooth line";
  if (air.advertisements() != 1)
    return "started again with the switch off, Alder registered another advertisement with the fake BlueZ";
  j.say("started again with the switch off: no Bluetooth line and no new advertisement, and Birch is connected");
  return {};
}

const bool registered = add_journey("network_settings", network_settings);

}  // namespace
}  // namespace sk::e2e
