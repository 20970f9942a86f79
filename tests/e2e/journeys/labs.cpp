// The Labs section on Alder's Settings page. With "Show features in Labs" off and
// nothing of Labs in use there are no "Internet connection" and "Port forwards"
// sections; switched on, both show. Alder opens a port, and Birch forwards a port of its
// own to it. Labs switched off on Alder: both sections stay, Labs says "Shown anyway: one
// of them is in use on this computer", and Birch's forward still reaches the server on
// Alder's port. Once the port is closed, both sections and the note go, and the forward
// reaches nothing.

#include <unistd.h>

#include <string>

#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

// The window's own words, matched as drawn, so a change of wording in the program has to be made
// here too.
const char* const kLabs = "Show features in Labs";
const char* const kLabsHint =
    "Sharing this computer's internet connection, port forwards, and Use as a screen on a computer or a phone. They "
    "work, but have not yet been tried on every kind of computer, so they are kept out of the way until you ask for "
    "them.";
const char* const kNothingOff =
    "Hiding them turns nothing off. Something in Labs that goes wrong is worth a report: Send a report, under Help.";
const char* const kAnyway = "Shown anyway: one of them is in use on this computer";
// The server listens on kPort in Alder's namespace and Birch's forward on kListen in its own. With
// two different numbers, a request to 13389 on Birch cannot be mistaken for one to the port it
// leads to.
constexpr int kPort = 3389;
constexpr int kListen = 13389;

// Called on a drawn frame it gives the switch or nothing, so it serves both to scroll to the
// switch and to read its state.
const Find kSwitch = any_item(kLabs, "switch", Part::Page);

bool labs_sections(const Drawn& d) {
  return shows(d, any_item("Internet connection", "button", Part::Page)) &&
         shows(d, any_item("Port forwards", "button", Part::Page));
}
// Not the plain opposite of labs_sections: with just one of the two sections showing, both
// functions are false. A wait on this one therefore ends only when both are gone.
bool no_labs_sections(const Drawn& d) {
  return !shows(d, any_item("Internet connection", "button", Part::Page)) &&
         !shows(d, any_item("Port forwards", "button", Part::Page));
}

// A request from Birch's namespace to its forward's port; its answer, or none.
std::optional<std::string> through_forward(Journey& j, std::string& why) {
  // curl gives up after 5 seconds, well inside the 15 allowed for the whole command, so a forward
  // that hangs ends with curl's own error.
  return run_to_end(j, "through-forward",
                    j.args().in_b + " curl -sS --max-time 5 http://127.0.0.1:" + std::to_string(kListen) + "/page.txt",
                    15s, why);
}

// An answer alone is not enough, since curl also succeeds on an HTTP error page; the body must
// equal the served page exactly. `when` opens the failure sentence.
std::string reaches(Journey& j, const std::string& body, const std::string& when) {
  std::string why;
  auto got = through_forward(j, why);
  if (!got) return when + ", Birch's forward to Alder's port " + std::to_string(kPort) + " reached nothing: " + why;
  if (*got != body) return when + ", Birch's forward got \"" + *got + "\" rather than the page on Alder's port";
  return {};
}

// The steps build on each other: each starts from the switches, port and forward the earlier ones
// left, and the first failure ends the journey with its reason.
std::string labs(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  // The process number makes the page this run's own, so an answer from some other server on the
  // port does not match.
  const std::string body = "Alder's own port answers " + std::to_string(::getpid()) + "\n";
  // Bound to Alder's loopback address, the server cannot be reached directly from Birch's
  // namespace.
  if (auto why = serve_page(j, "a-loopback", j.args().in_a, "127.0.0.1", kPort, body); !why.empty()) return why;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings", "SKERRIVALE_TAB=settings"); !why.empty()) return why;
  if (auto why = scroll_to(a, "the switch \"" + std::string(kLabs) + "\"", kSwitch); !why.empty()) return why;

  auto d = a.drawn();
  // The order matters: the frame, then the switch in it, must be there before `selected` is read.
  if (!d || !kSwitch(*d) || kSwitch(*d)->selected) return std::string("\"") + kLabs + "\" is on before it was touched";
  if (!shows_text(*d, kLabsHint) || !shows_text(*d, kNothingOff))
    return std::string("Alder's Labs section does not say \"") + kLabsHint + "\" and \"" + kNothingOff + "\"";
  if (!no_labs_sections(*d) || shows_text(*d, kAnyway))
    return "with Labs off and nothing of it in use, Alder's Settings show a Labs section or say it is shown anyway";

  if (auto why = switch_to(a, kLabs, "labs", true); !why.empty()) return why;
  if (!wait_drawn(a, labs_sections, kWait))
    return "with Labs on, Alder's Settings page lacks \"Internet connection\" or \"Port forwards\"";
  j.say(std::string("\"") + kLabs + "\" switched on: the Internet connection and Port forwards sections show");

  if (auto why = open_port(a, kPort); !why.empty()) return why;
  // Birch has a Labs switch of its own, needed for adding the forward. It stays on to the end;
  // only Alder's is switched off again.
  if (auto why = switch_to(b, kLabs, "labs", true); !why.empty()) return why;
  if (auto why = add_forward(b, kListen, a.name, kPort); !why.empty()) return why;
  if (auto why = reaches(j, body, "with Labs on"); !why.empty()) return why;
  j.say("Alder opened port " + std::to_string(kPort) + " under \"Open a port\", and Birch's forward from " +
        std::to_string(kListen) + " reaches the server there");
  if (auto why = switch_to(a, kLabs, "labs", false); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kAnyway); }, kWait))
    return std::string("with Labs off and a port open, Alder's Labs section does not say \"") + kAnyway + "\"";
  if (!wait_drawn(a, labs_sections, kWait))
    return "with Labs off and a port open, Alder's Settings page dropped \"Internet connection\" or \"Port forwards\"";
  const std::string port_line = "Port " + std::to_string(kPort);
  if (auto why = scroll_to(a, "the line \"" + port_line + "\"", any_item(port_line, "label", Part::Page)); !why.empty())
    return "with Labs off, " + why;
  // The open port is checked in three places: listed in the window, kept in the settings file, and
  // still answering through the forward.
  if (!port_open(a, kPort)) return "switching Labs off took the open port out of config.json";
  if (auto why = reaches(j, body, "with Labs off on Alder"); !why.empty()) return why;
  j.say(std::string("Labs switched off with the port open: \"") + kAnyway + "\", both sections stay, and so does " +
        port_line + ", which Birch's forward still reaches");

  const Find close = item("Close", "button", Part::Page);
  // The button is found by its word alone, without the port number, so the press counts as done
  // only when this port's line is gone.
  if (auto why = press(a, "\"Close\" beside \"" + port_line + "\"", close,
                       [&](const Drawn& d) { return !shows_text(d, port_line); });
      !why.empty())
    return why;
  if (!wait_drawn(a, no_labs_sections, kWait))
    return "with Labs off and the port closed, Alder's Settings still show a Labs section";
  if (auto why = scroll_to(a, "the switch \"" + std::string(kLabs) + "\"", kSwitch); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return !shows_text(d, kAnyway); }, kWait))
    return std::string("with nothing of Labs in use, Alder's Labs section still says \"") + kAnyway + "\"";
  if (port_open(a, kPort)) return "\"Close\" left the port in config.json's open_ports";
  std::string why;
  // Asks again until one request gets no answer, as the forward may still work for a moment after
  // the close. Nothing here stops the server, so the silence comes from the closed port.
  if (!wait_until([&] { return !through_forward(j, why); }, kWait))
    return "with the port closed on Alder, Birch's forward still reaches the server there";
  j.say("the port closed: both sections and the note are gone, and Birch's forward reaches nothing");
  return {};
}

// Initialising this static makes the call, which puts the journey on the list before main looks
// for it by name.
const bool registered = add_journey("labs", labs);

}  // namespace
}  // namespace sk::e2e
