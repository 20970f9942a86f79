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
#include "tests/e2e/journeys/journey.h"
#include "tests/e2e/journeys/update_stand_in.h"

namespace sk::e2e {
namespace {

namespace fs = std::filesystem;

const char* const kRelease = "0.1.14";
const char* const kPortable = "Download it from the download page and put it in place of this one.";
const char* const kClosesHint = "Skerrivale closes while it installs, and opens again when it is done.";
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
  if (auto why = scroll_to(a, "\"Open the download page\"", download); !why.empty()) return why;
  if (auto why = press(a, "\"Open the download page\"", download, [&](const Drawn&) { return fs::exists(opened); });
      !why.empty())
    return "xdg-open was never started: " + why;
  if (auto why = opened_alone(opened, std::string(ui::links::kDownload)); !why.empty())
    return "on \"Open the download page\", " + why;
  j.say("\"Open the download page\" handed xdg-open " + std::string(ui::links::kDownload) + " alone");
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

  const std::string program = lay_out_installed(the_build_program(b.start), run + "/installed");
  if (program.rfind('/', 0) != 0) return program;
  b.start = with_program(b.start, program);
  const std::string record = run + "/installer.args";
  // Run as root, the copy keeps its installers in a folder only root may write: this run's own, not the machine's.
  const std::string program_data = run + "/program-data";
  std::error_code ec;
  fs::create_directories(program_data, ec);
  const std::string env_b = "SK_TEST_INSTALLER_RECORD=" + record + " SKERRIVALE_PROGRAM_DATA=" + program_data +
                            " SKERRIVALE_TAB=settings SKERRIVALE_UPDATE_MANIFEST=" + url_b;

  if (auto why = j.start_one(a, env_a); !why.empty()) return why;
  if (auto why = j.start_one(b, env_b); !why.empty()) return why;
  if (auto why = portable(j, a, opened); !why.empty()) return why;
  if (auto why = installed(j, b, record, j.args().tools + "/sk-test-installer"); !why.empty()) return why;
  return {};
}

const bool registered = add_journey("update", update);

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
