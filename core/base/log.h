#pragma once
// The logging facility: records with a level and a target (a module path such as
// "skerrivale_core::config"), a filter of comma-separated directives, and one
// writer that every finished line goes to (standard error unless replaced).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace sk::log {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", ...
std::optional<Level> parse_level(std::string_view text);  // case-insensitive, "off" too

// Replaces the filter. A directive is a bare level (for every target not named)
// or "target=level"; the longest target that is a prefix of a record's target
// decides. Malformed directives are skipped. An empty text logs errors only.
void set_filter(std::string_view directives);

// Whether a record of this level and target would pass the filter.
bool enabled(Level level, std::string_view target);

// "[2025-01-02T03:04:05.678Z INFO  target] message\n" for a time in ms since 1970.
std::string format_line(std::uint64_t unix_ms, Level level, std::string_view target,
                        std::string_view message);

// The service program's layout: "[2025-01-02T03:04:05Z INFO  target] message\n" in
// whole seconds, each further line of the message after four blanks.
std::string format_seconds_line(std::uint64_t unix_ms, Level level, std::string_view target,
                                std::string_view message);

// Which of the two layouts `write` uses; milliseconds unless changed.
enum class Layout : std::uint8_t { Milliseconds, Seconds };
void set_layout(Layout layout);

// Where finished lines go. Null restores standard error.
using Writer = std::function<void(std::string_view line)>;
void set_writer(Writer writer);

// Writes a record that has passed the filter (or is written regardless).
void write(Level level, std::string_view target, std::string_view message);

template <typename... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<A>(args)...));
}

template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Error, target, f, std::forward<A>(args)...);
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Info, target, f, std::forward<A>(args)...);
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Debug, target, f, std::forward<A>(args)...);
}
template <typename... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  log(Level::Trace, target, f, std::forward<A>(args)...);
}

// Collects lines for a test while it lives, then restores the previous writer.
class Capture {
 public:
  explicit Capture(std::string_view filter = "trace");
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const;
  bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  // How many times the needle stands in what was collected.
  std::size_t count(std::string_view needle) const;

 private:
  struct State;
  State* state_;
};

}  // namespace sk::log
