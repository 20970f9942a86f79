#include "core/report/build.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/config/identity.h"
#include "core/history/rows.h"
#include "core/history/sessions.h"
#include "core/json/codec.h"
#include "core/report/archive.h"
#include "core/report/contents.h"
#include "core/report/crash.h"
#include "core/report/report_system.h"
#include "core/report/scrub.h"

namespace sk::report {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShownConnections = 10;
constexpr std::size_t kShownRuns = 10;
constexpr const char* kDot = "  \u00B7  ";

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

std::string date_text(std::uint64_t now_ms) {
  std::string keep = report_file_name(now_ms);
  while (keep.starts_with("Skerrivale report ")) keep.erase(0, 18);
  while (keep.ends_with(".zip")) keep.resize(keep.size() - 4);
  return keep;
}

// The tail of a log from its first whole line, or nothing when it cannot be read.
std::optional<std::string> log_tail(const fs::path& file) {
  std::optional<detail::Tail> tail = detail::read_tail(file, kMaxLogTail);
  if (!tail) return std::nullopt;
  std::string& bytes = tail->bytes;
  if (tail->cut) {
    const auto nl = bytes.find('\n');
    if (nl == std::string::npos || nl + 1 == bytes.size()) return std::string();
    bytes.erase(0, nl + 1);
  }
  if (!text::is_valid_utf8(bytes)) return text::lossy_utf8(bytes);
  return bytes;
}

json::Value crash_tree(const Crash& c) {
  json::Value::Object o;
  o.emplace("at_ms", json::Value(c.at_ms));
  o.emplace("backtrace", json::Value(c.backtrace));
  o.emplace("location", c.location ? json::Value(*c.location) : json::Value(nullptr));
  o.emplace("message", json::Value(c.message));
  o.emplace("os", json::Value(c.os));
  o.emplace("thread", json::Value(c.thread));
  o.emplace("version", json::Value(c.version));
  return json::Value(std::move(o));
}

class Builder {
 public:
  explicit Builder(const ReportInput& input) : secrets_(input.secrets) {}

  void text(std::string name, std::string_view body) {
    const auto cut = cut_secrets_if_any(body, secrets_);
    entries_.emplace_back(std::move(name), scrub_text(cut ? std::string_view(*cut) : body));
  }
  void tree(std::string name, const json::Value& v) { text(std::move(name), json::to_pretty_string(v)); }
  void raw(std::string name, std::string body) { entries_.emplace_back(std::move(name), std::move(body)); }
  void log(std::string name, std::string_view body, bool detailed) {
    const auto cut = cut_secrets_if_any(body, secrets_);
    entries_.emplace_back(std::move(name), filter_log(cut ? std::string_view(*cut) : body, detailed));
  }
  const Entries& entries() const { return entries_; }

 private:
  const std::vector<std::string>& secrets_;
  Entries entries_;
};

}  // namespace

std::string report_text(const ReportInput& input, const history::Log& log, std::uint64_t now_ms) {
  std::string t = fmt::format("Skerrivale report, written {}\n\nWhat went wrong\n", date_text(now_ms));
  const std::string words = trimmed(input.what_went_wrong);
  t += words.empty() ? "(nothing was written)" : words;
  t += "\n\n";
  t += fmt::format("About: {}\n", input.computer ? *input.computer : "no computer in particular");
  for (const auto& line : input.about) t += line + "\n";

  std::vector<std::string> wrong = input.wrong_now;
  if (log.runs.size() >= 2) {
    const history::Run& before = log.runs[log.runs.size() - 2];
    if (before.how == history::RunEnd::crashed)
      wrong.push_back(
          fmt::format("The run before this one stopped without closing ({}).", history::run_text(before, now_ms)));
  }
  if (!wrong.empty()) {
    t += "\nWrong right now\n";
    for (const auto& w : wrong) t += fmt::format("- {}\n", w);
  }
  if (!input.recent.empty()) {
    t += "\nRecent past, oldest first\n";
    for (const auto& r : input.recent) t += r + "\n";
  }
  t += "\nLast connections\n";
  const auto lines = history::session_end_texts(log, std::nullopt, now_ms);
  if (lines.empty()) t += "None kept.\n";
  for (std::size_t i = 0; i < lines.size() && i < kShownConnections; ++i) {
    const auto& l = lines[i];
    t += fmt::format("{}{}{}{}\n", l.name, kDot, l.when, l.route.empty() ? "" : kDot + l.route);
    t += fmt::format("    {}{}{}{}\n", l.uses, kDot, l.ending, l.trouble ? "  (!)" : "");
  }
  t += "\nLast runs\n";
  for (std::size_t i = 0; i < log.runs.size() && i < kShownRuns; ++i)
    t += history::run_text(log.runs[log.runs.size() - 1 - i], now_ms) + "\n";

  t = scrub_text(cut_secrets(t, input.secrets));
  if (input.reply_to) {
    const std::string reply = trimmed(*input.reply_to);
    if (!reply.empty()) t += fmt::format("\nReply to: {}\n", reply);
  }
  return t;
}

Result<std::string> build_report_zip(const ReportInput& input, const std::optional<fs::path>& config_dir,
                                     const std::optional<fs::path>& cache_dir, std::uint64_t now_ms) {
  const history::Log log = cache_dir ? history::read_history_for_report(*cache_dir) : history::Log{};
  Builder b(input);
  b.raw("report.txt", report_text(input, log, now_ms));
  b.tree("environment.json", input.environment);
  if (config_dir) {
    if (auto bytes = read_file_at_most(*config_dir / "config.json", kMaxSettingsBytes)) {
      auto tree = json::parse<json::Value>(*bytes);
      if (tree) {
        summarise_config(*tree);
        b.tree("config.json", *tree);
      } else {
        b.raw("config.json", fmt::format("the config would not read: {}\n", tree.error().to_string()));
      }
    }
  }
  b.tree("history.json", json::to_value(log));
  b.tree("link-tests.json", input.link_tests);
  b.tree("clipboard.json", input.clipboard);
  if (cache_dir) {
    for (const char* name : {"skerrivale.log", "skerrivale.previous.log"})
      if (auto tail = log_tail(*cache_dir / name)) b.log(name, *tail, input.detailed_log);
  }
  for (const auto& [name, body] : input.extra_files) b.text(name, body);
  if (cache_dir) {
    std::size_t n = 0;
    for (const auto& stored : read_crashes(*cache_dir)) b.tree(fmt::format("crashes/{}.json", ++n), crash_tree(stored.crash));
  }
  return zip_entries(b.entries(), now_ms);
}

std::vector<std::string> secrets_in_config(const fs::path& config_dir) {
  std::vector<std::string> out;
  auto bytes = read_file_at_most(config_dir / "secret.key", 4096);
  if (!bytes) return out;
  const std::string written = trimmed(*bytes);
  if (!written.empty()) out.push_back(written);
  if (auto seed = identity::parse_key_text(*bytes)) {
    std::string hex = encoding::hex_lower(std::span<const std::uint8_t>(seed->data(), seed->size()));
    if (hex != written) out.push_back(std::move(hex));
  }
  return out;
}

}  // namespace sk::report
