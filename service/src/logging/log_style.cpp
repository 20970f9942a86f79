#include "service/src/logging/log_style.h"

#include <array>
#include <cstdio>
#include <utility>

namespace sk::logging {

bool colours_wanted(const char* style, bool console) {
  const std::string_view s = style ? style : "";
  if (s == "always") return true;
  if (s == "never") return false;
  return console;
}

std::string coloured_line(std::string_view line) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kColours{{
      {"ERROR", "\x1b[31m"},
      {"WARN ", "\x1b[33m"},
      {"INFO ", "\x1b[32m"},
      {"DEBUG", "\x1b[34m"},
      {"TRACE", "\x1b[35m"}}};
  // "[time LEVEL target] message": the level is the five characters after the first blank.
  if (line.empty() || line[0] != '[') return std::string(line);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 6) return std::string(line);
  const std::string_view level = line.substr(blank + 1, 5);
  for (const auto& [name, colour] : kColours) {
    if (level != name) continue;
    std::string out;
    out.reserve(line.size() + 10);
    out.append(line.substr(0, blank + 1));
    out.append(colour);
    out.append(level);
    out.append("\x1b[0m");
    out.append(line.substr(blank + 6));
    return out;
  }
  return std::string(line);
}

log::Writer standard_error_writer(bool colours) {
  if (!colours) return nullptr;
  return [](std::string_view line) {
    const std::string c = coloured_line(line);
    std::fwrite(c.data(), 1, c.size(), stderr);
  };
}

}  // namespace sk::logging
