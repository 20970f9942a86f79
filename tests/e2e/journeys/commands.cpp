#include "tests/e2e/journeys/commands.h"

#include <filesystem>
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

}  // namespace sk::e2e
