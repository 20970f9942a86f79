// sk-journey: runs one journey of the suite (scripts/e2e --journey NAME starts it).
//
//   sk-journey --journey NAME --run DIR --start-a LINE --start-b LINE --display-a :N --display-b :M
//              --in-a WORDS --in-b WORDS [--in-c WORDS] --paired DIR --tools DIR --source DIR [--uses DIR]
//              [--start-cedar LINE --display-cedar :K --in-cedar WORDS]
//
// Exit 0 when the journey held, 1 with the sentence a person would say when it did not.

#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/first_start.h"

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace sk::e2e {
namespace {

// The map lives inside the function so that it is built on the first call. Journeys register from
// initialisers in other source files, whose order C++ leaves open, and a plain global might not
// exist yet when they run.
std::map<std::string, JourneyBody>& registry() {
  static std::map<std::string, JourneyBody> all;
  return all;
}

}  // namespace

namespace {
// The leading control character keeps a failure sentence from being taken for a skip. The hex
// escape ends before the "s", which is no hex digit; a word starting with a to f would be
// swallowed into it.
constexpr std::string_view kSkipped = "\x1fskipped: ";
}

std::string skipped(const std::string& why) { return std::string(kSkipped) + why; }

// Returns a value just so that a namespace-scope constant can be initialised with the call, which
// registers the journey before main looks it up. A second journey under the same name replaces the
// first.
bool add_journey(const std::string& name, JourneyBody body) {
  registry()[name] = std::move(body);
  return true;
}

// The click counts as taken once the pair control has gone from the asker's window; then
// let_in_both handles the rest for both people.
std::string pair_by_clicks(Person& asker, Person& other, const std::string& what, const Find& pair) {
  if (auto why = press(asker, what, pair, [&](const Drawn& d) { return !shows(d, pair); }); !why.empty()) return why;
  return let_in_both(asker, other);
}

// Copies the plain files directly inside the folder, replacing those already there; subfolders are
// passed over. An empty string means success, as in the other functions here that return a reason.
std::string copy_settings(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(to, ec);
  if (!fs::is_directory(from, ec)) return "there are no paired settings in " + from;
  for (const auto& e : fs::directory_iterator(from, ec)) {
    // The instance lock and its holder belong to the copy that made them.
    if (!e.is_regular_file() || e.path().filename().string().rfind("instance.", 0) == 0) continue;
    fs::copy_file(e.path(), fs::path(to) / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy " + e.path().string() + ": " + ec.message();
  }
  return {};
}

// A file that can't be opened gives an empty list, the same as an empty file.
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The script records the number of its arguments, then each argument on a line of its own, the
// form opened_alone reads. It writes to a ".part" file and renames it, so a reader never finds
// half a record. The record path stands in single quotes in the script, so it must not contain
// one.
std::string stand_in_xdg_open(const std::string& folder, const std::string& record) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path script = fs::path(folder) / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" << record
                        << ".part' && mv '" << record << ".part' '" << record << "'\n";
  fs::permissions(script, fs::perms::owner_all, ec);
  return ec ? "cannot make " + script.string() + ": " + ec.message() : std::string();
}

// Reads the saved settings, not the window. Missing settings, a missing list or an entry of
// another type all count as not open.
bool port_open(const Person& p, int port) {
  auto s = settings_of(p);
  const json::Value* ports = s ? s->find("open_ports") : nullptr;
  if (!ports || !ports->if_array()) return false;
  for (const json::Value& v : *ports->if_array())
    if (v.if_unsigned() && *v.if_unsigned() == std::uint64_t(port)) return true;
  return false;
}

// Two waits on purpose: first the window must show the port, then the settings file must hold it,
// so a port that is drawn but not saved is reported as such.
std::string open_port(Person& p, int port) {
  const std::string text = std::to_string(port);
  const Find field = in_row("Open a port", "field");
  if (auto why = scroll_to(p, "the field \"Open a port\"", field); !why.empty()) return why;
  if (auto why = type_into(p, "the field \"Open a port\"", field, text); !why.empty()) return why;
  if (auto why = press(p, "\"Open\" beside \"Open a port\"", in_row("Open a port", "button"),
                       [&](const Drawn& d) { return shows_text(d, "Port " + text); });
      !why.empty())
    return why;
  if (!wait_until([&] { return port_open(p, port); }, kWait))
    return p.name + " shows Port " + text + " open, but config.json's open_ports lacks it";
  return {};
}

std::string path_first(const std::string& folder) {
  const char* path = std::getenv("PATH");
  return "PATH=" + folder + ":" + (path ? path : "/usr/bin:/bin");
}

// Alder's program must already have been started, since its exit is waited for first. Only after a
// clean exit with code 0 is Birch given time to drop it from Connected.
std::string quit_by(Journey& j, const std::string& how) {
  const std::optional<int> ended = j.a.program->wait_exit(kWait);
  if (!ended) return "after " + how + ", Alder's program is still running";
  if (*ended != 0) return "after " + how + ", Alder's program ended with " + std::to_string(*ended);
  if (!wait_drawn(j.b, [&](const Drawn& d) { return !listed_connected(d, j.a.name); }, kWait))
    return "Alder quit, and Birch still lists it under Connected";
  return {};
}

// Expects exactly two lines, "1" and the address. A record of "2", "x", "y" fails, and the message
// quotes "x y"; a missing record fails with empty quotes.
std::string opened_alone(const std::string& record, const std::string& address) {
  const std::vector<std::string> got = lines_of(record);
  if (got == std::vector<std::string>{"1", address}) return {};
  std::string words;
  for (std::size_t i = 1; i < got.size(); ++i) words += (words.empty() ? "" : " ") + got[i];
  return "xdg-open was handed \"" + words + "\" rather than " + address + " alone";
}

namespace {
// For Alder, page "settings" and ".png" this gives shots/alder-settings.png under the run folder.
// The cast is needed because tolower is undefined for negative char values.
std::string shot_path(const Person& p, const std::string& page, const char* ext) {
  std::string name = p.name;
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return p.run + "/shots/" + name + "-" + page + ext;
}
}  // namespace

// Makes the folder before the program is started with these variables. Pass the same page to
// keep_shot later, as both build the raw picture's path from it.
std::string shot_env(const Person& p, const std::string& page, int after) {
  std::filesystem::create_directories(p.run + "/shots");
  return "SKERRIVALE_SCREENSHOT=" + shot_path(p, page, ".rgba") +
         " SKERRIVALE_SCREENSHOT_AFTER=" + std::to_string(after);
}

// Waits for the log line that names the raw file before converting it, so a picture still being
// written is not read.
std::string keep_shot(const Person& p, const std::string& page) {
  const std::string raw = shot_path(p, page, ".rgba");
  if (!wait_until([&] { return log_has(p, "screenshot written to " + raw); }, kWait))
    return p.name + "'s window wrote no picture to " + raw;
  return keep_picture(raw, shot_path(p, page, ".png"));
}

// The body reads args_, not args, which has been moved from. Each key names the person's subfolder
// of the paired settings, so it must match the folders there.
Journey::Journey(JourneyArgs args) : args_(std::move(args)) {
  a.name = "Alder";
  a.key = "a";
  a.start = args_.start_a;
  b.name = "Birch";
  b.key = "b";
  b.start = args_.start_b;
  c.name = "Cedar";
  c.key = "c";
  c.start = args_.start_cedar;
  for (Person* p : {&a, &b, &c}) p->run = args_.run;
  // What this journey uses, kept by scripts/e2e for its --controls list.
  record_uses(args_.run + "/uses.tsv", args_.journey);
}

// After a failure, fail() has already stopped these, so stop() has to bear a second call, and also
// a call for a Cedar that never started.
Journey::~Journey() {
  for (Person* p : {&a, &b, &c}) p->stop();
  for (auto& h : helpers_) h->stop();
}

std::string Journey::open_displays() {
  for (auto [p, display] :
       {std::pair{&a, args_.display_a}, std::pair{&b, args_.display_b}, std::pair{&c, args_.display_cedar}}) {
    // Cedar may have no display; its screen then stays null, which start_cedar checks. parse() has
    // already refused an empty display for the other two.
    if (display.empty() && p == &c) continue;
    ::Display* d = XOpenDisplay(display.c_str());
    int ev, er, maj, min;
    if (!d || !XTestQueryExtension(d, &ev, &er, &maj, &min)) {
      if (d) XCloseDisplay(d);
      return "cannot open " + display + " with XTest";
    }
    p->screen = std::make_unique<Screen>(d);
    p->screen->no_acceleration();
    name_screen(*p->screen, p->name);
  }
  return {};
}

// The settings must be in place before the program starts. Any drawing at all satisfies the wait,
// as it shows that the window is up.
std::string Journey::start_one(Person& p, const std::string& env) {
  if (auto why = copy_settings(args_.paired + "/" + p.key, p.dir()); !why.empty()) return why;
  p.start_with(env);
  if (!wait_drawn(p, [](const Drawn&) { return true; }, kWait))
    return p.name + "'s window wrote nothing to " + p.items();
  return {};
}

// Unlike start_one, this copies no paired settings, so Cedar starts with whatever its own folder
// holds.
std::string Journey::start_cedar(const std::string& env) {
  if (!c.screen || c.start.empty()) return "no display or start line was given for Cedar";
  c.start_with(env);
  if (!wait_drawn(c, [](const Drawn&) { return true; }, kWait)) return "Cedar's window wrote nothing to " + c.items();
  return {};
}

// Both windows are checked, since one side may list the other as connected before the reverse is
// true.
std::string Journey::start_paired(const std::string& env_a, const std::string& env_b) {
  if (auto why = start_one(a, env_a); !why.empty()) return why;
  if (auto why = start_one(b, env_b); !why.empty()) return why;
  for (auto [p, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    // A named copy, because a lambda can't capture a structured binding before C++20.
    const std::string name = other->name;
    if (!wait_drawn(*p, [&](const Drawn& d) { return listed_connected(d, name); }, kWait))
      return p->name + "'s window does not show " + name + " under Connected";
  }
  return {};
}

// The reference stays valid when more helpers are added, since the vector holds pointers and the
// Program itself doesn't move. The name also forms the log's file name, so give each helper its
// own.
Program& Journey::spawn(const std::string& name, const std::string& line) {
  helpers_.push_back(std::make_unique<Program>(name, line, args_.run + "/" + name + ".log"));
  helpers_.back()->start();
  return *helpers_.back();
}

void Journey::say(const std::string& line) const {
  std::printf("sk-journey %s: %s\n", args_.journey.c_str(), line.c_str());
  std::fflush(stdout);
}

// What the windows drew is printed first, then everything is stopped, and only then are the logs
// dumped, so that they include what was written while stopping. Returns the exit code for main to
// pass on.
int Journey::fail(const std::string& why) {
  std::fflush(stdout);
  std::cerr << "FAIL: journey " << args_.journey << ": " << why << "\n";
  // Cedar only when this journey started it.
  std::vector<Person*> all = {&a, &b};
  if (c.program) all.push_back(&c);
  for (Person* p : all) {
    for (const char* w : {"", "report", "screen"}) {
      auto d = p->drawn(w);
      // A missing main window is reported as "nothing"; a missing report or screen window is
      // skipped.
      if (!d && *w) continue;
      std::cerr << "what " << p->name << "'s " << (*w ? std::string(w) + " " : std::string()) << "window drew last:\n"
                << (d ? drawn_text(*d) : "  nothing\n");
    }
  }
  for (Person* p : all) p->stop();
  for (auto& h : helpers_) h->stop();
  for (Person* p : all) dump_file(p->name + "'s log", p->log());
  for (auto& h : helpers_) dump_file(h->name() + "'s log", h->log_path());
  return 1;
}

}  // namespace sk::e2e

namespace {

// The slots point into the result, so each value lands straight in its field, and a repeated
// option keeps its last value. Words are taken in pairs: with "--journey x --run", the last word
// has no partner and is passed over, and the check below then refuses the empty run folder.
std::optional<sk::e2e::JourneyArgs> parse(int argc, char** argv) {
  sk::e2e::JourneyArgs a;
  std::map<std::string, std::string*> slots = {
      {"--journey", &a.journey},     {"--run", &a.run},         {"--start-a", &a.start_a},
      {"--start-b", &a.start_b},     {"--display-a", &a.display_a}, {"--display-b", &a.display_b},
      {"--in-a", &a.in_a},           {"--in-b", &a.in_b},       {"--in-c", &a.in_c},
      {"--paired", &a.paired},       {"--tools", &a.tools},     {"--source", &a.source},
      {"--uses", &a.uses},           {"--start-cedar", &a.start_cedar}, {"--display-cedar", &a.display_cedar},
      {"--in-cedar", &a.in_cedar}};
  for (int i = 1; i + 1 < argc; i += 2) {
    auto it = slots.find(argv[i]);
    if (it == slots.end()) return std::nullopt;
    *it->second = argv[i + 1];
  }
  if (a.journey.empty() || a.run.empty() || a.start_a.empty() || a.start_b.empty() || a.display_a.empty() ||
      a.display_b.empty() || a.paired.empty())
    return std::nullopt;
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sk::e2e;
  // A helper's pipe that closes must not end the journey before it says why.
  ::signal(SIGPIPE, SIG_IGN);
  auto args = parse(argc, argv);
  if (!args) {
    std::cerr << "usage: sk-journey --journey NAME --run DIR --start-a LINE --start-b LINE --display-a :N "
                 "--display-b :M --in-a WORDS --in-b WORDS [--in-c WORDS] --paired DIR --tools DIR --source DIR "
                 "[--uses DIR] [--start-cedar LINE --display-cedar :K --in-cedar WORDS]\n";
    return 2;
  }
  auto& all = registry();
  auto found = all.find(args->journey);
  if (found == all.end()) {
    std::cerr << "sk-journey: no journey named " << args->journey << "; there are:";
    for (const auto& [name, body] : all) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
  }
  const auto began = Clock::now();
  // From here on, each return destroys the journey and so stops the programs it started.
  Journey j(*args);
  if (auto why = j.open_displays(); !why.empty()) return j.fail(why);
  // The skip marker is tested first, because a skip is also a non-empty string and would otherwise
  // be reported as a failure. It ends with exit code 77, apart from 1 for a failure and 2 for
  // wrong usage.
  if (auto why = found->second(j); why.rfind(kSkipped, 0) == 0) {
    std::printf("skipped: %s\n", why.substr(kSkipped.size()).c_str());
    return 77;
  } else if (!why.empty()) {
    return j.fail(why);
  }
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began);
  j.say("passed (" + std::to_string(took.count()) + " s)");
  return 0;
}
