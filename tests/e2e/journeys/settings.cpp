// Settings fields. On Alder's Settings page the person types a new name in the Name
// field, and Birch's list shows it. A relay typed with spaces round it under "Use my
// own relay" is saved trimmed once the field is left, and the window says it applies
// on restart. With "Show features in Labs" switched on, 0 typed as the proxy port shows
// why it cannot be and is not saved; "80a" left in the field gives way to the port in
// force. Dragging "Pointer speed" saves the value the slider shows. A command typed
// in "When the pointer arrives" is saved on Enter, which leaves the field: what is typed
// next lands nowhere in it; the same holds for "When it leaves".

#include <cmath>
#include <cstdlib>
#include <sstream>

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"

namespace sk::e2e {
namespace {

const char* const kNewName = "Aspen";
const char* const kRelay = "https://relay.example.net";
const char* const kNoPort = "Choose a port for the proxy to listen on.";

std::optional<std::string> text_setting(const Person& p, const char* key) {
  auto s = settings_of(p);
  const json::Value* v = s ? s->find(key) : nullptr;
  if (!v || !v->if_string()) return std::nullopt;
  return *v->if_string();
}

// A number as the window writes it: 1080, 2.45.
std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

std::string shown(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "nothing"; }
std::string shown(const std::optional<double>& v) { return v ? number_text(*v) : "nothing"; }

// The field's text as the window drew it last, or none while the row is not drawn.
std::optional<std::string> field_text(const Person& p, const std::string& caption) {
  auto d = p.drawn();
  auto f = d ? in_row(caption, "field")(*d) : std::nullopt;
  if (!f) return std::nullopt;
  return f->text;
}

std::string rename(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const Find field = in_row("Name", "field");
  if (auto why = scroll_to(a, "the Name field", field); !why.empty()) return why;
  if (auto why = type_into(a, "the Name field", field, kNewName); !why.empty()) return why;
  if (!wait_drawn(b, [](const Drawn& d) { return listed_connected(d, kNewName); }, kWait))
    return std::string("Birch's list never showed ") + kNewName + " under Connected after Alder was renamed";
  std::optional<std::string> saved;
  if (!wait_until([&] { return (saved = text_setting(a, "device_name")) == kNewName; }, kWait))
    return "after the rename, config.json's device_name holds " + shown(saved);
  return {};
}

std::string relay(Person& a) {
  const std::string typed = std::string("  ") + kRelay + "  ";
  const Find restart = after_caption("Use my own relay", "restart to apply", "label");
  if (auto d = a.drawn(); d && shows(*d, restart))
    return "Alder's window says \"restart to apply\" under \"Use my own relay\" before any relay was set";
  if (auto why = type_and_leave(a, "Use my own relay", typed); !why.empty()) return why;
  std::optional<std::string> saved;
  if (!wait_until([&] { return (saved = text_setting(a, "relay_url")) == kRelay; }, kWait))
    return std::string("after \"  ") + kRelay + "  \" was typed and the field left, config.json's relay_url holds " +
           shown(saved);
  if (!wait_drawn(a, [&](const Drawn& d) { return shows(d, restart); }, kWait))
    return "Alder's window does not say \"restart to apply\" under the new relay";
  return {};
}

std::string proxy_port(Journey& j, Person& a) {
  const Find labs = any_item("Show features in Labs", "switch", Part::Page);
  if (auto why = scroll_to(a, "the switch \"Show features in Labs\"", labs); !why.empty()) return why;
  if (auto d = a.drawn(); d && labs(*d) && labs(*d)->selected) return "Labs is on before anybody switched it on";
  if (auto why = press(a, "the switch \"Show features in Labs\"", labs,
                       [&](const Drawn& d) { return labs(d) && labs(d)->selected; });
      !why.empty())
    return why;
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, "Internet connection"); }, kWait))
    return "with Labs on, Alder's Settings page has no \"Internet connection\" section";
  const std::optional<double> before = number_setting(a, "proxy_port");
  if (!before) return "config.json holds no proxy_port";
  const std::string in_force = number_text(*before);
  if (field_text(a, "Proxy port") != in_force)
    return "the field \"Proxy port\" shows " + shown(field_text(a, "Proxy port")) + " rather than the port in force, " +
           in_force;
  j.say("\"Show features in Labs\" switched on by a click: the Internet connection section shows port " + in_force);

  if (auto why = type_and_leave(a, "Proxy port", "0"); !why.empty()) return why;
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kNoPort); }, kWait))
    return std::string("with 0 typed as the proxy port, Alder's window does not say \"") + kNoPort + "\"";
  if (field_text(a, "Proxy port") != "0")
    return "after 0 was refused, the field \"Proxy port\" shows " + shown(field_text(a, "Proxy port")) +
           " rather than the 0 to correct";
  j.say(std::string("0 as the proxy port: \"") + kNoPort + "\" shows and the 0 stays to be corrected");

  if (auto why = type_and_leave(a, "Proxy port", "80a"); !why.empty()) return why;
  if (!wait_until([&] { return field_text(a, "Proxy port") == in_force; }, kWait))
    return "after \"80a\" was typed and the field left, it shows " + shown(field_text(a, "Proxy port")) +
           " rather than the port in force, " + in_force;
  if (auto d = a.drawn(); d && shows_text(*d, kNoPort))
    return std::string("with the port in force back, Alder's window still says \"") + kNoPort + "\"";
  j.say("\"80a\" left in the field: the port in force, " + in_force + ", came back");
  return {};
}

// Drags "Pointer speed" from the middle of its track to four fifths of the way along.
std::string slider(Person& a, double port_before) {
  const Find track = item("Pointer speed", "slider", Part::Page);
  if (auto why = scroll_to(a, "the slider \"Pointer speed\"", track); !why.empty()) return why;
  const std::optional<double> before = number_setting(a, "pointer_speed");
  auto at = wait_still(a, track, kWait);
  if (!at) return "Alder's window has no slider \"Pointer speed\"";
  const int x = int(std::lround(at->screen.x0 + 0.8 * (at->screen.x1 - at->screen.x0)));
  const int y = int(std::lround(at->screen.cy()));
  if (!drag(*a.screen, *at, x, y)) return "Alder's pointer did not reach four fifths of \"Pointer speed\"";
  // The window may still be drawing the drag's last steps: what it shows settles on what it saved.
  std::optional<std::string> value;
  std::optional<double> saved;
  if (!wait_until(
          [&] {
            value = field_text(a, "Pointer speed");
            saved = number_setting(a, "pointer_speed");
            const double n = value ? std::strtod(value->c_str(), nullptr) : 0;
            return value && saved && n != before.value_or(1) && std::fabs(*saved - n) < 1e-9;
          },
          kWait))
    return "after the drag, the slider \"Pointer speed\" shows " + shown(value) + " and config.json's pointer_speed " +
           "holds " + shown(saved);
  // Saved after the refused ports were typed, so it would hold them had either been sent.
  if (auto port = number_setting(a, "proxy_port"); port != port_before)
    return "config.json's proxy_port holds " + shown(port) + " although no port was accepted";
  return {};
}

// Types the command into the row's field and presses Enter: the settings file holds it.
std::string command_on_enter(Person& a, const std::string& caption, const char* key, const std::string& command) {
  const Find field = in_row(caption, "field");
  const std::string what = "the field \"" + caption + "\"";
  if (auto why = scroll_to(a, what, field); !why.empty()) return why;
  if (auto why = type_into(a, what, field, command); !why.empty()) return why;
  if (!wait_drawn(a, [&](const Drawn& d) { return field(d) && field(d)->text == command; }, kWait))
    return what + " does not show \"" + command + "\" after it was typed (it shows " + shown(field_text(a, caption)) +
           ")";
  tap(*a.screen, XK_Return);
  std::optional<std::string> saved;
  if (!wait_until([&] { return (saved = text_setting(a, key)) == command; }, kWait))
    return "after \"" + command + "\" and Enter in " + what + ", config.json's " + key + " holds " + shown(saved);
  return {};
}

std::string commands(Person& a) {
  const std::string arrive = "echo arrived", leave = "echo left";
  if (auto why = command_on_enter(a, "When the pointer arrives", "enter_command", arrive); !why.empty()) return why;
  // Typed after Enter; the next field's text showing tells these keys were taken too.
  a.screen->type("stray");
  if (auto why = command_on_enter(a, "When it leaves", "exit_command", leave); !why.empty()) return why;
  if (auto shows = field_text(a, "When the pointer arrives"); shows != arrive)
    return "what was typed after Enter reached the field \"When the pointer arrives\": it shows " + shown(shows);
  if (auto saved = text_setting(a, "enter_command"); saved != arrive)
    return "what was typed after Enter changed config.json's enter_command to " + shown(saved);
  return {};
}

std::string settings(Journey& j) {
  Person& a = j.a;
  if (auto why = j.start_paired("SKERRIVALE_TAB=settings"); !why.empty()) return why;
  if (auto why = rename(j); !why.empty()) return why;
  j.say(std::string("Alder renamed ") + kNewName + " in the Name field: Birch's list shows " + kNewName +
        " and config.json holds it");
  if (auto why = relay(a); !why.empty()) return why;
  j.say(std::string("\"  ") + kRelay + "  \" under \"Use my own relay\": config.json holds it trimmed and the window "
        "says \"restart to apply\"");
  if (auto why = proxy_port(j, a); !why.empty()) return why;
  const std::optional<double> port = number_setting(a, "proxy_port");
  if (auto why = slider(a, port.value_or(-1)); !why.empty()) return why;
  j.say("\"Pointer speed\" dragged: config.json holds the value the slider shows, and still the port in force");
  if (auto why = commands(a); !why.empty()) return why;
  j.say("a command typed in \"When the pointer arrives\" and in \"When it leaves\" is saved on Enter, and what is "
        "typed after Enter lands nowhere in the field");
  return {};
}

const bool registered = add_journey("settings", settings);

}  // namespace
}  // namespace sk::e2e
