// Update. Each copy's updater finds 0.1.14 at the release stand-in (sk-update-server,
// signing with the test key) in its own namespace. Alder runs the build's own program,
// a portable copy: its Update section says why it cannot install the release and
// offers "Open the download page", whose click hands the download address to a
// stand-in xdg-open on Alder's PATH alone. Birch runs a copy laid out as installed (the
// uninstaller beside the program), whose download ahead breaks off at the stand-in:
// its Update section offers "Install 0.1.14", whose click starts the test installer
// with the arguments of a copy started with its window, and Birch closes for it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/pages/links.h"
#include "core/base/version.h"
#include "core/config/files/test_dir.h"
#include "tests/e2e/journeys/commands.h"
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/update_stand_in.h"

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kRelease = "0.1.14";
const char* const kPortable = "Download it from the download page and put it in place of this one.";
const char* const kClosesHint = "Skerrivale closes while it installs, and opens again when it is done.";
const char* const kByItselfHint =
    "Otherwise it installs by itself once nobody has used Skerrivale for a few minutes. It closes while it installs, "
    "and opens again when it is done.";
// The first check comes 30 s after the start; a busy machine may take a while to get there.
constexpr auto kFirstCheck = 30s + kWait;

std::string found_line() {
  return std::string("Version ") + kRelease + " is out. This one is " + std::string(kAppVersion) + ".";
}

// The stand-in's address, from the line it prints once it listens.
std::string server_url(const Program& server) {
  std::string url;
  wait_until(
      [&] {
        for (const std::string& l : lines_of(server.log_path()))
          if (l.rfind("http://", 0) == 0) url = l;
        return !url.empty();
      },
      kWait);
  return url;
}

// The start line with another program in place of the last word, the build's own.
std::string with_program(const std::string& start, const std::string& program) {
  return start.substr(0, start.rfind(' ') + 1) + program;
}

std::string the_build_program(const std::string& start) { return start.substr(start.rfind(' ') + 1); }

// A folder with the program and an uninstaller beside it, as the installer leaves one.
std::string lay_out_installed(const std::string& program, const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path copy = fs::path(folder) / "skerrivale";
  fs::create_hard_link(program, copy, ec);
  if (ec) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot put the program in " + folder + ": " + ec.message();
  std::ofstream(fs::path(folder) / "unins000.exe").flush();
  return copy.string();
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// "Open the download page" clicked: the stand-in xdg-open, which records in `opened`, gets
// the download address alone.
std::string download_page(Journey& j, Person& a, const std::string& opened) {
  const Find download = item("Open the download page", "button", Part::Page);
  if (auto why = scroll_to(a, "\"Open the download page\"", download); !why.empty()) return why;
  if (auto why = press(a, "\"Open the download page\"", download, [&](const Drawn&) { return fs::exists(opened); });
      !why.empty())
    return "xdg-open was never started: " + why;
  if (auto why = opened_alone(opened, std::string(ui::links::kDownload)); !why.empty())
    return "on \"Open the download page\", " + why;
  j.say("\"Open the download page\" handed xdg-open " + std::string(ui::links::kDownload) + " alone");
  return {};
}

// Closes the Settings section `title` by a click on its header and opens it again by
// another: `inside`, a control of its body, goes and comes back. Why not, or empty.
std::string close_and_open(Person& p, const std::string& title, const Find& inside) {
  const Find header = any_item(title, "button", Part::Page);
  const std::string what = "the header of " + p.name + "'s " + title + " section";
  // Both in view, as the body's control is looked for where the window draws.
  if (auto why = scroll_to(p, "a control of the " + title + " section", inside); !why.empty()) return why;
  if (auto why = scroll_to(p, what, header); !why.empty()) return why;
  if (!wait_drawn(p, [&](const Drawn& d) { return shows(d, header) && shows(d, inside); }, kWait))
    return "the " + title + " section's header and body are not in view together in " + p.name + "'s window";
  for (bool open : {false, true}) {
    auto done = [&](const Drawn& d) {
      auto h = header(d);
      return h && h->selected == open && shows(d, inside) == open;
    };
    if (auto why = press(p, what, header, done); !why.empty())
      return why + (open ? " (to open it again)" : " (to close it)");
  }
  return {};
}

// The Update section in view with the offer's first line.
std::string offer_shown(Person& p) {
  if (!wait_drawn(p, [](const Drawn& d) { return shows_text(d, found_line()); }, kFirstCheck))
    return p.name + "'s Settings page never said \"" + found_line() + "\"";
  return scroll_to(p, "the line \"" + found_line() + "\"", item(found_line(), "label", Part::Page));
}

std::string portable(Journey& j, Person& a, const std::string& opened) {
  if (auto why = offer_shown(a); !why.empty()) return why;
  const Find download = item("Open the download page", "button", Part::Page);
  if (!wait_drawn(a, [](const Drawn& d) { return shows_text(d, kPortable); }, kWait))
    return std::string("Alder's Update section does not say why this copy cannot install it (\"") + kPortable + "\")";
  if (auto d = a.drawn(); d && shows_text(*d, std::string("Install ") + kRelease, true))
    return "the portable copy offers to install " + std::string(kRelease) + " itself";
  j.say("the portable copy's Update section: \"" + found_line() + "\", \"" + kPortable +
        "\" and \"Open the download page\"");
  return download_page(j, a, opened);
}

// Presses the button until the installer's record shows, then checks what was started
// and that Birch closed for it.
std::string installs(Journey& j, Person& b, const std::string& label, const std::string& record,
                     const std::string& installer) {
  const Find install = item(label, "button", Part::Page);
  if (auto why = scroll_to(b, "\"" + label + "\"", install); !why.empty()) return why;
  if (auto why = press(b, "\"" + label + "\"", install, [&](const Drawn&) { return fs::exists(record); });
      !why.empty())
    return "the installer was never started: " + why;
  const std::vector<std::string> got = lines_of(record);
  if (!got.empty() && got.front().rfind(j.args().run + "/", 0) != 0)
    return "the installer was started from " + got.front() + ", outside the run's folders";
  const std::vector<std::string> want = {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/RESTARTAPPLICATIONS",
                                         "/RELAUNCH=1"};
  if (got.empty() || std::vector<std::string>(got.begin() + 1, got.end()) != want)
    return "the installer was started with \"" + joined(got) + "\" rather than its path and " + joined(want);
  if (sk::testing::read_text(got.front()) != sk::testing::read_text(installer))
    return "what was started (" + got.front() + ") is not the installer the stand-in served";
  j.say("\"" + label + "\" started the installer the stand-in served, with " + joined(want));
  const std::optional<int> ended = b.program->wait_exit(kWait);
  if (!ended) return "Birch's window stayed open after the installer started";
  if (*ended != 0) return "Birch ended with " + std::to_string(*ended) + " for the update rather than 0";
  j.say("Birch closed for the installer, with 0");
  return {};
}

std::string installed(Journey& j, Person& b, const std::string& record, const std::string& installer) {
  if (auto why = offer_shown(b); !why.empty()) return why;
  const std::string label = std::string("Install ") + kRelease;
  const Find install = item(label, "button", Part::Page);
  if (!wait_for(b, install, kWait)) return "Birch's Update section has no \"" + label + "\" button";
  const Find download = item("Open the download page", "button", Part::Page);
  if (auto d = b.drawn(); d && (shows_text(*d, kPortable) || shows(*d, download)))
    return "the installed copy says it cannot install the release";
  if (auto d = b.drawn(); d && !shows_text(*d, kClosesHint))
    return std::string("Birch's Update section does not say \"") + kClosesHint + "\"";
  j.say("the installed copy, its download ahead broken off, offers \"" + label + "\" and \"" + kClosesHint + "\"");
  return installs(j, b, label, record, installer);
}

// The person started from a copy laid out as installed, whose installer notes its start
// in `record`: the variables for its start, in `env`. Why not, or empty.
std::string as_installed(Journey& j, Person& b, const std::string& manifest, const std::string& record,
                         std::string& env) {
  const std::string run = j.args().run;
  const std::string program = lay_out_installed(the_build_program(b.start), run + "/installed-" + b.key);
  if (program.rfind('/', 0) != 0) return program;
  b.start = with_program(b.start, program);
  // Run as root, the copy keeps its installers in a folder only root may write: this run's own, not the machine's.
  const std::string program_data = run + "/program-data-" + b.key;
  std::error_code ec;
  fs::create_directories(program_data, ec);
  env = "SK_TEST_INSTALLER_RECORD=" + record + " SKERRIVALE_PROGRAM_DATA=" + program_data +
        " SKERRIVALE_TAB=settings SKERRIVALE_UPDATE_MANIFEST=" + manifest;
  return {};
}

std::string update(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string run = j.args().run;
  const std::string url_a = start_update_server(j, "update-server-a", j.args().in_a, "");
  if (url_a.empty()) return "the release stand-in in Alder's namespace printed no address";
  // Birch's download ahead breaks off a little way in, as a network that drops does.
  const std::string url_b = start_update_server(j, "update-server-b", j.args().in_b, " --cut-first 4096");
  if (url_b.empty()) return "the release stand-in in Birch's namespace printed no address";

  const std::string opened = run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(run + "/bin-a", opened); !why.empty()) return why;
  const std::string env_a = path_first(run + "/bin-a") + " SKERRIVALE_TAB=settings SKERRIVALE_UPDATE_MANIFEST=" + url_a;

  const std::string record = run + "/installer.args";
  std::string env_b;
  if (auto why = as_installed(j, b, url_b, record, env_b); !why.empty()) return why;

  if (auto why = j.start_one(a, env_a); !why.empty()) return why;
  if (auto why = j.start_one(b, env_b); !why.empty()) return why;
  if (auto why = portable(j, a, opened); !why.empty()) return why;
  if (auto why = installed(j, b, record, j.args().tools + "/sk-test-installer"); !why.empty()) return why;
  return {};
}

// Alder's installed copy, whose release stand-in sends a byte too many every time: its
// download ahead fails, so it offers "Install 0.1.14"; the click downloads again, and the
// section says the update did not install, with "Open the download page".
std::string install_fails(Journey& j, Person& a, const std::string& opened) {
  if (auto why = offer_shown(a); !why.empty()) return why;
  const std::string label = std::string("Install ") + kRelease;
  const Find install = item(label, "button", Part::Page);
  if (auto why = scroll_to(a, "\"" + label + "\"", install); !why.empty()) return why;
  const std::string failed = "The update did not install: ";
  std::string line;
  auto said = [&](const Drawn& d) {
    for (const DrawnItem& it : d.items)
      if (it.kind == "label" && it.text.rfind(failed, 0) == 0) line = it.text;
    return !line.empty() && shows(d, item("Open the download page", "button", Part::Page)) && !shows(d, install);
  };
  if (auto why = press(a, "\"" + label + "\"", install, said); !why.empty())
    return "Alder's Update section never said \"" + failed + "...\" with \"Open the download page\": " + why;
  j.say("Alder's downloads all come wrong: \"" + label + "\" ends in \"" + line + "\" and \"Open the download page\"");
  return download_page(j, a, opened);
}

// Alder's copy and Birch's are laid out as installed. Birch's downloads the release whole
// ahead of time: "Install 0.1.14 now" with the hint that it would otherwise install by
// itself; the Update header closes the section and opens it again, and the button starts
// the installer. Alder's stand-in sends a byte too many every time (install_fails).
std::string update_install(Journey& j) {
  Person& a = j.a;
  Person& b = j.b;
  const std::string run = j.args().run;
  const std::string url_a = start_update_server(j, "update-server-a", j.args().in_a, "");
  if (url_a.empty()) return "the release stand-in in Alder's namespace printed no address";
  {
    // Every download of the installer, Alder's download ahead and its retries included.
    const std::string base = url_a.substr(0, url_a.rfind('/'));
    std::string why;
    if (!run_to_end(j, "lie-a",
                    j.args().in_a + " curl -sS -X POST -d '{\"lie\":\"one-more\",\"count\":1000}' " + base +
                        "/_test/lie",
                    15s, why))
      return "Alder's release stand-in was not told to send a byte too many: " + why;
  }
  const std::string url = start_update_server(j, "update-server-b", j.args().in_b, "");
  if (url.empty()) return "the release stand-in in Birch's namespace printed no address";
  const std::string opened = run + "/xdg-open.args";
  if (auto why = stand_in_xdg_open(run + "/bin-a", opened); !why.empty()) return why;
  std::string env_a;
  if (auto why = as_installed(j, a, url_a, run + "/installer-a.args", env_a); !why.empty()) return why;
  const std::string record = run + "/installer.args";
  std::string env;
  if (auto why = as_installed(j, b, url, record, env); !why.empty()) return why;
  if (auto why = j.start_one(a, path_first(run + "/bin-a") + " " + env_a); !why.empty()) return why;
  if (auto why = j.start_one(b, env); !why.empty()) return why;
  if (auto why = install_fails(j, a, opened); !why.empty()) return why;
  if (fs::exists(run + "/installer-a.args")) return "Alder started an installer it downloaded wrong";

  const std::string ready = std::string("Version ") + kRelease + " is downloaded. This one is " +
                            std::string(kAppVersion) + ".";
  if (!wait_drawn(b, [&](const Drawn& d) { return shows_text(d, ready); }, kFirstCheck + kWait))
    return "Birch's Settings page never said \"" + ready + "\"";
  const std::string label = std::string("Install ") + kRelease + " now";
  const Find now = item(label, "button", Part::Page);
  if (auto why = scroll_to(b, "\"" + label + "\"", now); !why.empty()) return why;
  if (auto d = b.drawn(); !d || !shows_text(*d, kByItselfHint))
    return std::string("under \"") + label + "\" Birch's Update section does not say \"" + kByItselfHint + "\"";
  j.say("the release downloaded ahead: \"" + ready + "\", \"" + label + "\" and \"" + kByItselfHint + "\"");

  if (auto why = close_and_open(b, "Update", now); !why.empty()) return why;
  j.say("the Update header closed the section and opened it again");

  return installs(j, b, label, record, j.args().tools + "/sk-test-installer");
}

const bool registered = add_journey("update", update);
const bool install_registered = add_journey("update_install", update_install);

}  // namespace

std::string start_update_server(Journey& j, const std::string& name, const std::string& in_ns,
                                const std::string& more) {
  const std::string line = in_ns + " " + j.args().tools + "/sk-update-server --seed " + j.args().source +
                           "/tests/keys/release-test.seed --installer " + j.args().tools +
                           "/sk-test-installer --version " + kRelease + more;
  const std::string url = server_url(j.spawn(name, line));
  return url.empty() ? url : url + "/version.json";
}

}  // namespace sk::e2e
