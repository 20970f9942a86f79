// Help, on Alder's Settings page. "Show the log" hands a stand-in xdg-open on Alder's
// PATH the folder the log is kept in, alone. "Show the setup again" leaves Settings for
// the first-start steps, from their first, and changes no setting. "Keep a detailed log
// next time" switched on: started again, Alder's log holds debug lines, its Help section
// says "This run's log is the detailed one" and the switch has cleared itself, in the
// window and the settings file; the start after that logs no debug line and says nothing
// of a detailed log. A journey of its own, "program_buttons", takes the row of program
// actions at the end of Application: "Open config folder" hands the stand-in xdg-open the
// folder the settings are kept in, alone; a close request to the window, with no tray,
// minimises it and leaves the program running; "Quit Skerrivale" ends it, and Birch sees Alder go.

#include <filesystem>

#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/wm_stand_in.h"

#include <thread>

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kShowLog = "Show the log";
const char* const kShowLogHover = "The folder the log is kept in, with this run's selected";
const char* const kSetup = "Show the setup again";
const char* const kSetupHover = "The steps shown on the first start: permissions, adding a computer, and trying it";
const char* const kDetailed = "Keep a detailed log next time";
const char* const kDetailedHint =
    "The next time Skerrivale starts it writes down much more of what it does, for that run only, and this box "
    "clears itself. For when somebody helping you asks for it.";
const char* const kThisRun = "This run's log is the detailed one";
const char* const kDetailedLine = "this run's log is detailed, as the settings asked";
const char* const kFirstStep = "Setting up \u00B7 step 1 of ";

std::string log_folder(const Person& p) { return p.dir() + "/cache"; }
std::string log_file(const Person& p) { return log_folder(p) + "/skerrivale.log"; }

// The lines of the program's own log file at the level's place, "[<time> LEVEL target] ...".
std::size_t debug_lines(const std::string& file) {
  std::size_t n = 0;
  for (const std::string& l : lines_of(file)) n += l.size() > 31 && l[0] == '[' && l.compare(25, 7, " DEBUG ") == 0;
  return n;
}

const Find kSwitch = any_item(kDetailed, "switch", Part::Page);
bool switch_on(const Drawn& d) {
  auto s = kSwitch(d);
  return s && s->selected;
}

std::string show_the_log(Journey& j, Person& a, const std::string& opened) {
  const Find button = item(kShowLog, "button", Part::Page);
  if (auto why = scroll_to(a, "\"Show the log\"", button); !why.empty()) return why;
  if (auto why = rest_on(a, "\"Show the log\"", button, kShowLogHover); !why.empty()) return why;
  if (!fs::exists(log_file(a))) return "Alder keeps no log at " + log_file(a);
  if (auto why = press(a, "\"Show the log\"", button, [&](const Drawn&) { return fs::exists(opened); });
      !why.empty())
    return "xdg-open was never started: " + why;
  if (auto why = opened_alone(opened, log_folder(a)); !why.empty()) return "on \"Show the log\", " + why;
  j.say("\"Show the log\" (\"" + std::string(kShowLogHover) + "\") handed xdg-open the log's folder " +
        log_folder(a) + " alone");
  return {};
}

std::string setup_again(Journey& j, Person& a) {
  const Find button = item(kSetup, "button", Part::Page);
  if (auto why = scroll_to(a, "\"Show the setup again\"", button); !why.empty()) return why;
  if (auto why = rest_on(a, "\"Show the setup again\"", button, kSetupHover); !why.empty()) return why;
  const std::optional<bool> done_before = bool_setting(a, "welcome_done");
  auto steps = [&](const Drawn& d) { return shows_text(d, kFirstStep, true) && !shows(d, button); };
  if (auto why = press(a, "\"Show the setup again\"", button, steps); !why.empty())
    return "the first-start steps never opened: " + why;
  if (bool_setting(a, "welcome_done") != done_before) return "\"Show the setup again\" changed welcome_done in config.json";
  j.say("\"Show the setup again\" (\"" + std::string(kSetupHover) + "\") left Settings for \"" + kFirstStep +
        "...\"; welcome_done stays as it was");
  // Back to Settings by the window's own way there.
  const Find settings = any_item("Settings", "button", Part::Any);
  return press(a, "the way to Settings", settings, [&](const Drawn& d) { return shows(d, kSwitch); });
}

std::string detailed_next_time(Journey& j, Person& a, const std::string& env) {
  if (auto why = scroll_to(a, "the switch \"" + std::string(kDetailed) + "\"", kSwitch); !why.empty()) return why;
  if (auto d = a.drawn(); !d || switch_on(*d)) return std::string("\"") + kDetailed + "\" is on before it was touched";
  if (auto d = a.drawn(); !d || !shows_text(*d, kDetailedHint))
    return std::string("under \"") + kDetailed + "\" Alder's window does not say \"" + kDetailedHint + "\"";
  if (auto d = a.drawn(); !d || shows_text(*d, kThisRun))
    return std::string("a run started without a detailed log says \"") + kThisRun + "\"";
  if (debug_lines(log_file(a)) != 0) return "Alder's log holds debug lines before a detailed log was asked for";
  if (auto why = press(a, "the switch \"" + std::string(kDetailed) + "\"", kSwitch, switch_on); !why.empty())
    return why;
  if (!wait_until([&] { return bool_setting(a, "detailed_log") == true; }, kWait))
    return std::string("after \"") + kDetailed + "\" was switched on, config.json's detailed_log is not true";
  j.say(std::string("\"") + kDetailed + "\" switched on: config.json's detailed_log is true");

  // Started again from the settings it left, not from the kept ones.
  a.stop();
  a.start_with(env);
  if (!wait_until([&] { return log_has(a, kDetailedLine); }, kWait))
    return std::string("started again, Alder's log never said \"") + kDetailedLine + "\"";
  if (!wait_until([&] { return debug_lines(log_file(a)) > 0; }, kWait))
    return "started again, Alder's log " + log_file(a) + " holds no debug line";
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kThisRun); }, kWait))
    return std::string("the detailed run's Help section does not say \"") + kThisRun + "\"";
  if (auto why = scroll_to(a, "the switch \"" + std::string(kDetailed) + "\"", kSwitch); !why.empty()) return why;
  if (auto d = a.drawn(); !d || switch_on(*d)) return std::string("in the detailed run \"") + kDetailed + "\" is still on";
  if (bool_setting(a, "detailed_log") != false) return "in the detailed run config.json's detailed_log is still true";
  const std::size_t detailed = debug_lines(log_file(a));
  j.say("started again: the log holds " + std::to_string(detailed) + " debug line(s), the window says \"" + kThisRun +
        "\", and the switch is off in the window and config.json");

  // The start after that: its log is the usual one again, the detailed one kept as the previous.
  a.stop();
  a.start_with(env);
  // The detailed run's debug lines came as its core started, which this line marks.
  const std::string started = "received files are kept under";
  if (!wait_until([&] { return sk::testing::read_text(log_file(a)).find(started) != std::string::npos; }, kWait))
    return "started a third time, Alder's log never said \"" + started + "\"";
  if (auto why = scroll_to(a, "the switch \"" + std::string(kDetailed) + "\"", kSwitch); !why.empty()) return why;
  if (debug_lines(log_folder(a) + "/skerrivale.previous.log") < detailed)
    return "the detailed run's log was not kept whole as skerrivale.previous.log";
  if (auto d = a.drawn(); !d || shows_text(*d, kThisRun) || switch_on(*d))
    return std::string("the run after the detailed one says \"") + kThisRun + "\" or has the switch on";
  if (const std::size_t n = debug_lines(log_file(a)); n != 0)
    return "the run after the detailed one logged " + std::to_string(n) + " debug lines";
  const std::string usual = sk::testing::read_text(log_file(a));
  if (usual.find(kDetailedLine) != std::string::npos)
    return std::string("the run after the detailed one says \"") + kDetailedLine + "\"";
  j.say("the start after that: no debug line and no note; the detailed log is kept as skerrivale.previous.log");
  return {};
}

std::string help(Journey& j) {
  Person& a = j.a;
  const std::string opened = j.args().run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(j.args().run + "/bin-a", opened); !why.empty()) return why;
  // Alder starts as a person's copy does, without the log filter the journeys' script sets:
  // its settings alone say how much it logs.
  const std::string env = "-u SKERRIVALE_LOG " + path_first(j.args().run + "/bin-a") + " SKERRIVALE_TAB=settings";
  if (auto why = j.start_one(a, env); !why.empty()) return why;
  if (auto why = show_the_log(j, a, opened); !why.empty()) return why;
  if (auto why = setup_again(j, a); !why.empty()) return why;
  return detailed_next_time(j, a, env);
}

const bool registered = add_journey("help", help);

// Asks the window to close, as a title bar's close button does: the window manager sends it
// WM_DELETE_WINDOW.
std::string ask_to_close(const std::string& display) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return "cannot open Alder's display to ask its window to close";
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False), del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  ::Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
  unsigned n = 0;
  std::string why = "Alder's display has no window named Skerrivale";
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* text = nullptr;
      if (XGetWindowProperty(d, kids[i], name, 0, 64, False, utf8, &type, &format, &count, &after, &text) == Success &&
          text && std::string(reinterpret_cast<char*>(text)) == "Skerrivale") {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = kids[i];
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(del);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, kids[i], False, NoEventMask, &e);
        why.clear();
      }
      if (text) XFree(text);
    }
    if (kids) XFree(kids);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return why;
}

std::string program_buttons(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string opened = j.args().run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(j.args().run + "/bin-a", opened); !why.empty()) return why;
  if (auto why = j.start_paired(path_first(j.args().run + "/bin-a") + " SKERRIVALE_TAB=settings"); !why.empty())
    return why;
  const Find folder = item("Open config folder", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Open config folder\"", folder); !why.empty()) return why;
  if (auto why = press(a, "\"Open config folder\"", folder, [&](const Drawn&) { return fs::exists(opened); });
      !why.empty())
    return "xdg-open was never started: " + why;
  if (auto why = opened_alone(opened, a.dir()); !why.empty()) return "on \"Open config folder\", " + why;
  j.say("\"Open config folder\" handed xdg-open the folder config.json is kept in, " + a.dir() + ", alone");

  WmStandIn wm;
  if (auto why = wm.start(j.args().display_a); !why.empty()) return why;
  if (auto why = ask_to_close(j.args().display_a); !why.empty()) return why;
  ::Window w = 0;
  if (!wait_until([&] { return (w = wm.iconified()) != 0 && !wm.mapped(w); }, kWait))
    return "asked to close with no tray to hide in, Alder's window was not minimised";
  std::this_thread::sleep_for(1s);
  if (!a.program->running()) return "asked to close, as by a title bar's button, Alder's program ended";
  if (!wait_drawn(b, [&](const Drawn& d) { return listed_connected(d, a.name); }, kWait))
    return "with Alder's window asked to close, Birch no longer lists Alder under Connected";
  j.say("asked to close as a title bar's button does, with no tray, Alder's window is minimised and the program "
        "runs on, connected to Birch");

  // The window may be gone from the screen now: started again, it opens where the button is.
  a.stop();
  a.start_with(path_first(j.args().run + "/bin-a") + " SKERRIVALE_TAB=settings");
  if (!wait_drawn(a, [&](const Drawn& d) { return listed_connected(d, b.name); }, kWait))
    return "started again, Alder's window does not list Birch under Connected";
  const Find quit = item("Quit Skerrivale", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Quit Skerrivale\"", quit); !why.empty()) return why;
  if (auto why = press(a, "\"Quit Skerrivale\"", quit, [](const Drawn&) { return true; }); !why.empty()) return why;
  if (auto why = quit_by(j, "\"Quit Skerrivale\""); !why.empty()) return why;
  j.say("\"Quit Skerrivale\" ended Alder's program with 0, and Birch no longer lists Alder under Connected");
  return {};
}

const bool registered_buttons = add_journey("program_buttons", program_buttons);

}  // namespace
}  // namespace sk::e2e
