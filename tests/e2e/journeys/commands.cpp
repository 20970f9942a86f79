/*
 * Runs shell commands and small Python scripts beside the two programs, and drives rows of the
 * Settings page. The command helpers share the run's folder: a command's output, log, script and
 * page all land there under names built from the caller's, so two uses of one name share files.
 * Failures come back as text for the journey to report, either returned directly or through an out
 * parameter beside an empty optional. The window helpers press until the drawing shows the result,
 * and each step starts only once the one before has shown its own.
 */
#include "tests/e2e/journeys/commands.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "core/config/files/test_dir.h"

namespace sk::e2e {

// A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. An empty string still gives a word,
// ''.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The redirection is appended to the line, so in a line joined with ; or && it covers the last
// command alone. On success why is left untouched.
std::optional<std::string> run_to_end(Journey& j, const std::string& name, const std::string& line,
                                      std::chrono::milliseconds limit, std::string& why) {
  const std::string out = j.args().run + "/" + name + ".out";
  // A file left by an earlier run of the same name must not be taken for this run's output.
  std::filesystem::remove(out);
  Program p(name, line + " >" + quoted(out), j.args().run + "/" + name + ".log");
  p.start();
  auto status = p.wait_exit(limit);
  if (!status) {
    p.stop();
    // Whole seconds, rounded down: a limit of 1500 ms reads as 1 s.
    why = name + " did not end within " + std::to_string(limit.count() / 1000) + " s";
    return std::nullopt;
  }
  const std::string got = sk::testing::read_text(out);
  if (*status != 0) {
    // The file holds only standard output, so the reason for a failure is looked for in the log.
    std::string said = sk::testing::read_text(j.args().run + "/" + name + ".log");
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    why = name + " ended with " + std::to_string(*status) + (said.empty() ? "" : ": " + said);
    return std::nullopt;
  }
  return got;
}

// Each poll reads the log again from its start, so a line written before the call counts too, and
// the earliest match wins.
std::optional<std::string> wait_line(const Program& helper, const std::string& begins,
                                     std::chrono::milliseconds limit) {
  std::optional<std::string> found;
  wait_until(
      [&] {
        std::istringstream in(sk::testing::read_text(helper.log_path()));
        for (std::string l; std::getline(in, l);)
          if (l.rfind(begins, 0) == 0) {
            found = l;
            return true;
          }
        return false;
      },
      limit);
  return found;
}

namespace {

// A web server with one page, started in a namespace by `in`. It takes the target in
// absolute form too, as every HTTP/1.1 server must: a proxy passes it on so.
const char* const kServer = R"(import http.server, sys, urllib.parse
address, port, page = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], "rb").read()
class One(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        found = urllib.parse.urlsplit(self.path).path == "/page.txt"
        self.send_response(200 if found else 404)
        body = page if found else b"no such page\n"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer((address, port), One)
print("listening on", address, port, flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
)";

// Lists the folder's archives; for a lone one, checks every entry's CRC and prints its report.txt.
const char* const kReadArchives = R"(import os, sys, zipfile
folder = sys.argv[1]
names = sorted(n for n in os.listdir(folder) if n.endswith(".zip")) if os.path.isdir(folder) else []
print(len(names))
if len(names) == 1:
    print(names[0])
    with zipfile.ZipFile(os.path.join(folder, names[0])) as z:
        print("whole" if z.testzip() is None else "cut")
        print(z.read("report.txt").decode(), end="")
)";

}  // namespace

std::string serve_page(Journey& j, const std::string& name, const std::string& in, const std::string& address, int port,
                       const std::string& body) {
  // Every server uses this one script, rewritten with the same text, while the page file is named
  // after the helper, so servers with different names can serve different bodies.
  const std::string script = j.args().run + "/page-server.py";
  sk::testing::write_text(script, kServer);
  const std::string page = j.args().run + "/" + name + ".txt";
  sk::testing::write_text(page, body);
  // The prefix stays unquoted because it may be a command with arguments of its own. The script
  // reads the page once at its start, so later changes to the file are not served.
  Program& server = j.spawn(
      name, in + " python3 " + quoted(script) + " " + address + " " + std::to_string(port) + " " + quoted(page));
  // The script flushes this line; Python would otherwise hold it back when writing to a file, and
  // the wait would run out.
  if (!wait_line(server, "listening on", kWait))
    return "the web server at " + address + ":" + std::to_string(port) + " never listened";
  return {};
}

std::string choose_in_row(Person& p, const std::string& row, const std::string& entry) {
  const Find menu = in_row(row, "button");
  const Find pick = item(entry, "menu item", Part::Any);
  if (auto why = scroll_to(p, "the drop-down \"" + row + "\"", menu); !why.empty()) return why;
  if (auto why = press(p, "the drop-down \"" + row + "\"", menu, [&](const Drawn& d) { return shows(d, pick); });
      !why.empty())
    return why;
  // The face alone is not enough: if the entry was chosen already, the face reads it while the
  // list is still open. The list must have closed as well.
  auto chosen = [&](const Drawn& d) {
    auto face = menu(d);
    return face && face->text == entry && !shows(d, pick);
  };
  if (auto why = press(p, entry + " in the \"" + row + "\" list", pick, chosen); !why.empty()) return why;
  // The list lies over the rows below it: the click was the list's alone.
  if (auto d = p.drawn())
    for (const DrawnItem& it : d->items)
      if (it.kind == "field" && it.selected)
        return "choosing " + entry + " under \"" + row + "\" put the keyboard in a field under the list";
  return {};
}

// The host is left at the editor's own localhost and only checked, so the fields typed into are
// the two ports.
std::string add_forward(Person& p, int listen, const std::string& through, int port) {
  const std::string listen_text = std::to_string(listen), port_text = std::to_string(port);
  const Find listen_field = in_row("Listen on port", "field");
  if (auto why = scroll_to(p, "the field \"Listen on port\"", listen_field); !why.empty()) return why;
  if (auto why = type_into(p, "the field \"Listen on port\"", listen_field, listen_text); !why.empty()) return why;
  if (auto why = choose_in_row(p, "Through", through); !why.empty()) return why;
  auto host = p.drawn() ? in_row("To", "field")(*p.drawn()) : std::nullopt;
  if (!host || host->text != "localhost") return p.name + "'s forward editor does not offer localhost under \"To\"";
  // The port's field follows the host's, after the ":" between them.
  const Find port_of_host = in_row(":", "field");
  if (auto why = type_into(p, "the port after \"To\"", port_of_host, port_text); !why.empty()) return why;
  // The new forward is recognised by this title: listening on 8080 through Birch to port 80 gives
  // "localhost:8080 → Birch:80".
  const std::string title = "localhost:" + listen_text + " \u2192 " + through + ":" + port_text;
  const Find add = item("Add port forward", "button", Part::Page);
  if (auto why = press(p, "\"Add port forward\"", add, [&](const Drawn& d) { return shows_text(d, title); });
      !why.empty())
    return why;
  if (!wait_drawn(p, [&](const Drawn& d) { return shows_text(d, "Listening", true); }, kWait))
    return p.name + "'s forward " + title + " never said it is listening";
  return {};
}

// The script prints the count, then for a lone archive its name, "whole" or "cut", and the report.
// A folder that does not exist counts as 0 archives, not as a failure. A lone archive without
// report.txt makes the script fail, so nothing is returned.
std::optional<SavedReports> saved_reports(Journey& j, const std::string& folder, std::string& why) {
  const std::string script = j.args().run + "/read-archives.py";
  sk::testing::write_text(script, kReadArchives);
  auto out = run_to_end(j, "read-archives", "python3 " + quoted(script) + " " + quoted(folder), std::chrono::seconds(30), why);
  if (!out) return std::nullopt;
  std::istringstream lines(*out);
  SavedReports r;
  std::string count, whole;
  std::getline(lines, count);
  r.count = std::atoi(count.c_str());
  // With none or several archives the script prints no more than the count, so the other members
  // keep their defaults.
  if (r.count != 1) return r;
  std::getline(lines, r.name);
  std::getline(lines, whole);
  r.whole = whole == "whole";
  // The rest of the stream is taken as it is, since the report may run over several lines.
  r.text.assign(std::istreambuf_iterator<char>(lines), {});
  return r;
}

}  // namespace sk::e2e
