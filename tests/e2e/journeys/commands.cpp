#include "tests/e2e/journeys/commands.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "core/config/files/test_dir.h"

namespace sk::e2e {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<std::string> run_to_end(Journey& j, const std::string& name, const std::string& line,
                                      std::chrono::milliseconds limit, std::string& why) {
  const std::string out = j.args().run + "/" + name + ".out";
  std::filesystem::remove(out);
  Program p(name, line + " >" + quoted(out), j.args().run + "/" + name + ".log");
  p.start();
  auto status = p.wait_exit(limit);
  if (!status) {
    p.stop();
    why = name + " did not end within " + std::to_string(limit.count() / 1000) + " s";
    return std::nullopt;
  }
  const std::string got = sk::testing::read_text(out);
  if (*status != 0) {
    std::string said = sk::testing::read_text(j.args().run + "/" + name + ".log");
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    why = name + " ended with " + std::to_string(*status) + (said.empty() ? "" : ": " + said);
    return std::nullopt;
  }
  return got;
}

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
  if (r.count != 1) return r;
  std::getline(lines, r.name);
  std::getline(lines, whole);
  r.whole = whole == "whole";
  r.text.assign(std::istreambuf_iterator<char>(lines), {});
  return r;
}

}  // namespace sk::e2e
