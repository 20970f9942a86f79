/*
 * Builds, stores, reads back and packs crash records. crash_from_parts limits and cleans the
 * fields, store_crash writes the record as JSON through the shared crash file writer, and on a
 * later run read_crashes finds the records for crash_report_words and crash_report_zip. The folder
 * itself is the only state: store_crash counts the records in it before adding one, and
 * delete_crashes empties it. Files that cannot be read as records are skipped, not reported.
 */
#include "core/report/crash.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "core/config/files/files.h"
#include "core/json/codec.h"
#include "core/report/archive.h"
#include "core/report/crash_file.h"
#include "core/report/scrub.h"

namespace sk::report {

using json::field;

const json::Record<Crash>& json_record(const Crash*) {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const json::Record<Crash> r("struct Crash", {
      field<&Crash::at_ms>("at_ms"),
      field<&Crash::version>("version"),
      field<&Crash::os>("os"),
      field<&Crash::thread>("thread"),
      field<&Crash::location>("location"),
      field<&Crash::message>("message"),
      field<&Crash::backtrace>("backtrace").or_default(),
  });
  return r;
}

namespace {

namespace fs = std::filesystem;

// The whole file when it is no larger than a record may be.

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `limit` characters (not bytes).
std::string_view first_chars(std::string_view s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Each UTF-8 character is counted at its first byte, and the cut falls on the first byte of
    // the next one. With "aéb" and a limit of 2 the cut is at byte 3, which keeps both bytes of
    // "é".
    if (is_continuation(s[i])) continue;
    if (chars == limit) return s.substr(0, i);
    ++chars;
  }
  return s;
}

// At most `limit` bytes, stepping back so no character is split.
std::string_view first_bytes(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  // s[n] is the first byte to be dropped; if it continues a character, that character would be
  // split. "aé" is 3 bytes, so a limit of 2 steps back to 1 and gives "a".
  std::size_t n = limit;
  while (n > 0 && is_continuation(s[n])) --n;
  return s.substr(0, n);
}

std::string_view first_line(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  // The line is shorter than the message only when a "\n" was found, so a "\r" that ends the whole
  // message stays.
  if (line.size() < message.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<StoredCrash> read_crashes(const std::filesystem::path& cache) {
  std::vector<StoredCrash> out;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(cache / "crashes", ec), end; !ec && it != end; it.increment(ec)) {
    // A record still being written ends in ".json.part" and is not one yet.
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Directory order is unspecified. Sorting by name first and then stably by time keeps equal
  // times in name order; names alone would put "10-" before "9-".
  std::sort(files.begin(), files.end());
  for (const fs::path& f : files) {
    // A file skipped here is not counted by store_crash either, so damaged files do not use up the
    // places for waiting records.
    auto text = read_file_at_most(f, kMaxCrashFileBytes);
    if (!text) continue;
    if (auto crash = json::parse<Crash>(*text)) out.push_back({std::move(*crash), f});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const StoredCrash& a, const StoredCrash& b) { return a.crash.at_ms < b.crash.at_ms; });
  return out;
}

std::string clean_crash_text(std::string_view text, std::optional<std::size_t> limit) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    bool ended = nl != std::string_view::npos;
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(scrub_line(line));
    text = ended ? text.substr(nl + 1) : std::string_view();
    // The break is added only when more text follows, so "a\r\nb\n" becomes "a\nb".
    if (!text.empty()) out.push_back('\n');
  }
  // The limit comes after the scrubbing, so scrub_line sees whole lines and the limit holds for
  // the cleaned text.
  if (limit) out.resize(first_chars(out, *limit).size());
  return out;
}

Crash crash_from_parts(std::uint64_t at_ms, std::string_view version, std::string_view os, std::string_view thread,
                       std::optional<std::string_view> location, std::string_view message,
                       std::string_view backtrace) {
  Crash c;
  c.at_ms = at_ms;
  c.version = std::string(first_chars(version, 32));
  c.os = std::string(first_chars(os, 64));
  c.thread = clean_crash_text(thread, 128);
  if (location) c.location = clean_crash_text(*location, 512);
  c.message = clean_crash_text(message, 2000);
  c.backtrace = clean_crash_text(backtrace, std::nullopt);
  // This limit is in bytes, unlike the character limits above, so first_bytes may give up a few
  // more bytes to end on a whole character.
  c.backtrace.resize(first_bytes(c.backtrace, kMaxBacktraceBytes).size());
  return c;
}

std::string crash_summary(const Crash& crash) {
  if (crash.location)
    return fmt::format("thread '{}' panicked at {}: {}", crash.thread, *crash.location, first_line(crash.message));
  return fmt::format("thread '{}' panicked: {}", crash.thread, first_line(crash.message));
}

std::string crash_report_words(const std::vector<Crash>& oldest_first) {
  if (oldest_first.empty()) return "[crash]";
  std::string words = "[crash] " + crash_summary(oldest_first.front());
  // Three records give the summary of the oldest and " (and 2 more)".
  if (oldest_first.size() > 1) words += fmt::format(" (and {} more)", oldest_first.size() - 1);
  return words;
}

std::string write_crash_record(const Crash& crash) { return json::to_pretty_string(crash); }

Result<std::string> crash_report_zip(const std::vector<Crash>& crashes, std::uint64_t now_ms) {
  std::string text = "Crash report, sent by itself because Send crash reports is on.\n\n";
  // Holds the first place in the archive; its text is filled in after the loop, once every record
  // has added its line.
  Entries entries{{"report.txt", {}}};
  for (std::size_t i = 0; i < crashes.size(); ++i) {
    const Crash& c = crashes[i];
    text += fmt::format("{} {} on {}: {}\n", c.at_ms, c.version, c.os, crash_summary(c));
    entries.emplace_back(fmt::format("crashes/{}.json", i + 1), write_crash_record(c));
  }
  entries.front().second = std::move(text);
  return zip_entries(entries, now_ms);
}

Result<std::filesystem::path> store_crash(const std::filesystem::path& cache, const Crash& crash) {
  const fs::path folder = cache / "crashes";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error(fmt::format("making {}: {}", fsutil::path_text(folder), ec.message()));
  // The count takes in readable records only, and the check comes before anything is written.
  if (read_crashes(cache).size() >= kMaxWaitingCrashes) return Error("enough crashes are already waiting");
  const std::string text = write_crash_record(crash);
  detail::CrashDir dir;
  if (std::error_code opened = dir.open(folder))
    return Error(fmt::format("opening {}: {}", fsutil::path_text(folder), opened.message()));
  char name[64];
  std::error_code failed;
  bool ok = detail::write_crash_file(dir, crash.at_ms, static_cast<std::uint64_t>(fsutil::process_id()), text.data(),
                                     text.size(), name, &failed);
  if (!ok) return Error(fmt::format("writing a crash record in {}: {}", fsutil::path_text(folder), failed.message()));
  // On success `name` holds the final name, with any "-2" or "-3" it needed and without ".part".
  return folder / name;
}

void delete_crashes(const std::filesystem::path& cache) {
  std::error_code ec;
  // The paths are gathered first, so the folder does not change while it is being walked.
  // Unfinished ".part" files and unreadable records are taken too.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(cache / "crashes", ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  for (const fs::path& f : files) fs::remove(f, ec);
}

std::optional<std::string> read_file_at_most(const std::filesystem::path& file, std::uintmax_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra byte tells a file of exactly `limit` bytes, which is accepted, from a larger one,
  // which is refused without reading the rest.
  std::string text(static_cast<std::size_t>(limit) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits but not the bad bit, so it is not an
  // error here.
  if (in.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit) return std::nullopt;
  return text;
}

}  // namespace sk::report
