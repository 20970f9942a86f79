// Application settings on Birch. Birch's person types a command in "When the pointer
// arrives" and one in "When it leaves", each ended with Enter; each appends its
// environment to a file of the run. Nothing runs until Alder's pointer crosses: then
// the first runs once with SKERRIVALE_EVENT=enter, SKERRIVALE_ROLE=driven and Alder's
// name and id, and when the pointer goes home the second runs with exit. Then
// "Start when I sign in" switched on puts $XDG_CONFIG_HOME/autostart/skerrivale.desktop
// in place, naming the program, and switched off takes it away. With "Start minimized"
// switched on, Birch started again on a display whose window manager is a stand-in of
// the journey's own opens iconified, and the tray menu's "Open Skerrivale" (a tray
// stand-in) maps it again in front. Before that, with a screen saver of two seconds on
// Birch's display, Birch's saver stays off while Alder's pointer rests on it, and comes
// on once the pointer went home; with "Keep this computer awake while another is using
// it" switched off, it comes on while the pointer rests there too.

#include <filesystem>
#include <map>
#include <thread>

#include <X11/keysym.h>

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/layout_edges.h"
#include "tests/e2e/journeys/tray_stand_in.h"
#include "tests/e2e/journeys/wm_stand_in.h"

// After the project's headers, as Xlib's names would clash with theirs.
#include <X11/extensions/scrnsaver.h>

namespace sk::e2e {
namespace {

// The command's variables as the file holds them after `runs` runs, the last run's
// values winning; empty while fewer runs wrote it.
using Vars = std::map<std::string, std::string>;
Vars vars_after(const std::string& file, int runs) {
  Vars out;
  int seen = 0;
  for (const auto& line : lines_of(file)) {
    if (line.rfind("SKERRIVALE_", 0) != 0) continue;
    const auto eq = line.find('=');
    const std::string name = line.substr(0, eq);
    if (name == "SKERRIVALE_EVENT") ++seen;
    if (name == "SKERRIVALE_EVENT" || name == "SKERRIVALE_ROLE" || name == "SKERRIVALE_PEER" ||
        name == "SKERRIVALE_PEER_ID")
      out[name] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return seen >= runs ? out : Vars{};
}

std::string runs_in(const std::string& file) {
  int n = 0;
  for (const auto& line : lines_of(file)) n += line.rfind("SKERRIVALE_EVENT=", 0) == 0;
  return std::to_string(n);
}

// Types the command into the row's field and ends it with Enter, as the settings file then shows.
std::string set_command(Person& p, const std::string& caption, const char* key, const std::string& command) {
  const Find field = in_row(caption, "field");
  const std::string what = "the field \"" + caption + "\"";
  if (auto why = scroll_to(p, what, field); !why.empty()) return why;
  if (auto why = type_into(p, what, field, command); !why.empty()) return why;
  if (!wait_drawn(p, [&](const Drawn& d) { return field(d) && field(d)->text == command; }, kWait))
    return what + " in " + p.name + "'s window does not show the command typed";
  tap(*p.screen, XK_Return);
  if (!wait_until([&] { return setting_text(p, key) == command; }, kWait))
    return "after Enter in " + what + ", " + p.name + "'s config.json's " + key + " holds \"" + setting_text(p, key) +
           "\"";
  return {};
}

// Waits for the command's file to hold `runs` runs with these variables.
std::string ran(const std::string& file, int runs, const Vars& want, const std::string& when) {
  Vars got;
  if (wait_until([&] { return (got = vars_after(file, runs)) == want; }, kWait)) return {};
  std::string seen;
  for (const auto& [k, v] : got) seen += (seen.empty() ? "" : " ") + k + "=" + v;
  return when + ", " + file + " holds " + runs_in(file) + " run(s), not " + std::to_string(runs) +
         (seen.empty() ? "" : "; the last with " + seen);
}

std::string commands(Journey& j, Edge side) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string arrived = j.args().run + "/arrived.env", left = j.args().run + "/left.env";
  if (auto why = set_command(b, "When the pointer arrives", "enter_command", "env >> " + arrived); !why.empty())
    return why;
  if (auto why = set_command(b, "When it leaves", "exit_command", "env >> " + left); !why.empty()) return why;
  j.say("Birch's commands typed in \"When the pointer arrives\" and \"When it leaves\", each ended with Enter");
  if (!lines_of(arrived).empty() || !lines_of(left).empty())
    return "Birch ran a pointer command before the pointer came to it";

  if (setting_text(a, "device_id").empty()) return "Alder's config.json holds no device_id";
  const Vars enter = {{"SKERRIVALE_EVENT", "enter"},
                      {"SKERRIVALE_ROLE", "driven"},
                      {"SKERRIVALE_PEER", a.name},
                      {"SKERRIVALE_PEER_ID", setting_text(a, "device_id")}};
  Vars exit = enter;
  exit["SKERRIVALE_EVENT"] = "exit";
  if (auto why = crosses_at(a, b, side); !why.empty()) return why;
  if (auto why = ran(arrived, 1, enter, "with Alder's pointer on Birch"); !why.empty()) return why;
  if (!lines_of(left).empty()) return "Birch ran \"When it leaves\" while the pointer was still on it";
  j.say("Alder's pointer arrived on Birch: Birch's arrive command ran with SKERRIVALE_EVENT=enter, "
        "SKERRIVALE_ROLE=driven, SKERRIVALE_PEER=Alder and Alder's id");
  if (auto why = comes_back_over(a, b, side); !why.empty()) return why;
  if (auto why = ran(left, 1, exit, "with the pointer home on Alder"); !why.empty()) return why;
  if (runs_in(arrived) != "1") return "Birch ran \"When the pointer arrives\" again as the pointer left";
  j.say("the pointer went home: Birch's leave command ran with SKERRIVALE_EVENT=exit and the same role and peer");
  return {};
}

// Birch's display with a short screen saver, and whether the saver is on; the display's
// own (none) again at the end.
class Saver {
 public:
  explicit Saver(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (d_) XSetScreenSaver(d_, kTimeout, 0, DontPreferBlanking, AllowExposures), XSync(d_, False);
  }
  ~Saver() {
    if (!d_) return;
    XSetScreenSaver(d_, 0, 0, DontPreferBlanking, AllowExposures);
    XCloseDisplay(d_);
  }
  bool opened() const { return d_ != nullptr; }
  bool on() {
    XScreenSaverInfo info{};
    return XScreenSaverQueryInfo(d_, DefaultRootWindow(d_), &info) && info.state == ScreenSaverOn;
  }
  // The display's idle time in milliseconds, for a failure.
  std::string idle() {
    XScreenSaverInfo info{};
    if (!XScreenSaverQueryInfo(d_, DefaultRootWindow(d_), &info)) return "unknown";
    return std::to_string(info.idle) + " ms";
  }
  static constexpr int kTimeout = 2;  // seconds

 private:
  ::Display* d_;
};

// The saver over the next `span`: whether it came on at any moment of it.
bool came_on(Saver& s, std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (s.on()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string keep_awake(Journey& j, Edge side) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string caption = "Keep this computer awake while another is using it";
  const Find sw = any_item(caption, "switch", Part::Page);
  if (auto why = scroll_to(b, "the switch \"" + caption + "\"", sw); !why.empty()) return why;
  if (auto d = b.drawn(); !d || !sw(*d) || !sw(*d)->selected) return "\"" + caption + "\" is not on in Birch's window";
  Saver saver(j.args().display_b);
  if (!saver.opened()) return "cannot open Birch's display for its screen saver";
  const auto rest = std::chrono::seconds(3 * Saver::kTimeout);
  if (auto why = crosses_at(a, b, side); !why.empty()) return "for keeping awake, " + why;
  if (came_on(saver, rest)) return "Birch's screen saver came on while Alder's pointer rested on Birch";
  if (auto why = comes_back_over(a, b, side); !why.empty()) return "for keeping awake, " + why;
  if (!came_on(saver, rest + kWait)) return "Birch's screen saver never came on after Alder's pointer went home (Birch idle for " + saver.idle() + ")";
  j.say("with a 2 s screen saver on Birch, it stayed off while Alder's pointer rested on Birch, and came on once "
        "the pointer went home");

  if (auto why = press(b, "the switch \"" + caption + "\"", sw, [&](const Drawn& d) { return sw(d) && !sw(d)->selected; });
      !why.empty())
    return why;
  if (!wait_until([&] { return bool_setting(b, "keep_awake") == false; }, kWait))
    return "with \"" + caption + "\" off, Birch's config.json does not hold keep_awake false";
  if (auto why = crosses_at(a, b, side); !why.empty()) return "with keeping awake off, " + why;
  if (!came_on(saver, rest + kWait)) return "with \"" + caption + "\" off, Birch's screen saver never came on while "
                                            "Alder's pointer rested on Birch";
  if (auto why = comes_back_over(a, b, side); !why.empty()) return "with keeping awake off, " + why;
  j.say("switched off: Birch's screen saver came on while Alder's pointer rested on Birch");
  return {};
}

std::string autostart(Journey& j) {
  Person& b = j.b;
  const std::string entry = j.args().run + "/home-b/.config/autostart/skerrivale.desktop";
  const Find sw = any_item("Start when I sign in", "switch", Part::Page);
  if (auto why = scroll_to(b, "the switch \"Start when I sign in\"", sw); !why.empty()) return why;
  if (std::filesystem::exists(entry)) return entry + " is there before the switch was touched";
  if (auto why = press(b, "the switch \"Start when I sign in\"", sw,
                       [&](const Drawn& d) { return sw(d) && sw(d)->selected; });
      !why.empty())
    return why;
  bool names_program = false;
  if (!wait_until(
          [&] {
            for (const auto& line : lines_of(entry))
              if (line.rfind("Exec=", 0) == 0 && line.find("skerrivale") != std::string::npos) names_program = true;
            return names_program;
          },
          kWait))
    return "with \"Start when I sign in\" on, " + entry + " is missing or starts no skerrivale";
  j.say("\"Start when I sign in\" switched on: $XDG_CONFIG_HOME/autostart/skerrivale.desktop appeared, starting "
        "the program");
  if (auto why = press(b, "the switch \"Start when I sign in\"", sw,
                       [&](const Drawn& d) { return sw(d) && !sw(d)->selected; });
      !why.empty())
    return why;
  if (!wait_until([&] { return !std::filesystem::exists(entry); }, kWait))
    return "with \"Start when I sign in\" off again, " + entry + " is still there";
  j.say("switched off again: the entry went");
  return {};
}

std::string open_from_tray(TrayStandIn& tray) {
  std::optional<TrayStandIn::Entry> open;
  wait_until(
      [&] {
        for (const auto& e : tray.menu())
          if (e.label == "Open Skerrivale" && e.enabled) open = e;
        return open.has_value();
      },
      kWait);
  if (!open) return "Birch's tray menu does not offer \"Open Skerrivale\"";
  return tray.pick(*open);
}

std::string minimized(Journey& j, TrayStandIn& tray, const std::string& env) {
  Person& b = j.b;
  const Find sw = any_item("Start minimized", "switch", Part::Page);
  if (auto why = scroll_to(b, "the switch \"Start minimized\"", sw); !why.empty()) return why;
  if (auto why = press(b, "the switch \"Start minimized\"", sw, [&](const Drawn& d) { return sw(d) && sw(d)->selected; });
      !why.empty())
    return why;
  if (!wait_until([&] { return bool_setting(b, "start_minimized") == true; }, kWait)) return "with \"Start minimized\" on, Birch's config.json does not hold start_minimized";
  WmStandIn wm;
  if (auto why = wm.start(j.args().display_b); !why.empty()) return why;
  b.stop();
  b.start_with(env);
  ::Window w = 0;
  if (!wait_until([&] { return (w = wm.iconified()) != 0 && !wm.mapped(w); }, kWait))
    return "started again with \"Start minimized\" on, Birch's window never asked to be iconified";
  j.say("\"Start minimized\" switched on and Birch started again: its window opened iconified");
  if (!wait_until([&] { return !tray.registered().empty(); }, kWait)) return "Birch's tray icon never came to the tray";
  if (auto why = open_from_tray(tray); !why.empty()) return why;
  if (!wait_until([&] { return wm.in_front(w); }, kWait))
    return "after \"Open Skerrivale\" in the tray menu, Birch's window is not mapped in front";
  j.say("the tray menu's \"Open Skerrivale\" brought Birch's window back, in front");
  return {};
}

std::string application(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  TrayStandIn tray("Birch");
  if (auto why = tray.start(j); !why.empty()) return why;
  const std::string env_b = tray.env() + " SKERRIVALE_TAB=settings";
  if (auto why = j.start_paired("", env_b); !why.empty()) return why;
  std::optional<Edge> side;
  if (!wait_drawn(a, [&](const Drawn& d) { return (side = side_on_map(d, a.name, b.name)).has_value(); }, kWait))
    return "Alder's layout map does not show Birch beside Alder";
  if (auto why = commands(j, *side); !why.empty()) return why;
  if (auto why = keep_awake(j, *side); !why.empty()) return why;
  if (auto why = autostart(j); !why.empty()) return why;
  if (auto why = minimized(j, tray, env_b); !why.empty()) return why;
  return {};
}

const bool registered = add_journey("application", application);

}  // namespace
}  // namespace sk::e2e
