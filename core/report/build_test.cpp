/*
 * Checks how a problem report becomes a zip archive: its file name and timestamps, which entry
 * names it accepts, the summary text, and what is masked, replaced or left out. The tests share a
 * fixture that pins local time to UTC and pass one fixed instant as the report time, so expected
 * times can be exact strings. Those that start from folders write files into temporary config and
 * cache directories, build the archive in memory, unzip it and compare names, order and bodies. A
 * small hand-made history feeds the summary test.
 */
#include "core/report/build.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>
#include <zip.h>

#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/history/history.h"
#include "core/json/codec.h"
#include "core/report/archive.h"
#include "core/report/archive_testing.h"
#include "core/report/crash.h"

namespace sk::report {
namespace {

using testing::unzip;

// 2025-03-04 15:30:59 UTC; the tests run with TZ=UTC so local time is that.
constexpr std::uint64_t kAt = 1'741'102'259'000ULL;
constexpr std::uint64_t kDay = 86'400'000ULL;

// TZ set, or cleared for none, and the C library told.
void set_tz(const char* value) {
#ifdef _WIN32
  _putenv_s("TZ", value ? value : "");
  _tzset();
#else
  if (value) ::setenv("TZ", value, 1);
  else ::unsetenv("TZ");
  ::tzset();
#endif
}

// TZ belongs to the whole process, so a test that changed it and left it would shift local times
// in whatever test ran next.
class InUtc : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied before set_tz runs, because changing the environment may invalidate the pointer
    // getenv gave. The separate flag lets TearDown clear a TZ that was absent instead of setting
    // it to an empty value.
    if (tz) saved_ = tz;
    had_ = tz != nullptr;
    set_tz("UTC");
  }
  void TearDown() override { set_tz(had_ ? saved_.c_str() : nullptr); }

 private:
  std::string saved_;
  bool had_ = false;
};

// Keeps archive order and duplicates, so one vector comparison checks presence, order and the
// absence of extras together.
std::vector<std::string> names_of(const Entries& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.first);
  return out;
}

// Gives a pointer into entries, or null when the name is absent; it is valid only while that
// container lives. If a name occurs twice, the first one is found.
const std::string* entry(const Entries& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.first == name) return &e.second;
  return nullptr;
}

using ReportZip = InUtc;

TEST_F(ReportZip, NamesAndStampsComeFromLocalTime) {
  EXPECT_EQ(report_file_name(kAt), "Skerrivale report 2025-03-04 15.30.zip");
  auto bytes = zip_entries({{"a.txt", "x"}, {"crashes/1.json", "{}"}}, kAt);
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  zip_error_t err;
  zip_error_init(&err);
  // The zero means libzip borrows the buffer without freeing it, so bytes must outlive both the
  // source and the opened archive.
  zip_source_t* src = zip_source_buffer_create(bytes->data(), bytes->size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  ASSERT_NE(za, nullptr);
  for (zip_uint64_t i = 0; i < 2; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    EXPECT_EQ(st.mtime, static_cast<time_t>(kAt / 1000 - 1));  // seconds halved: 59 is kept as 58
  }
  // Closes without writing anything back, and releases the source the archive took over when it
  // opened.
  zip_discard(za);
  zip_error_fini(&err);
}

TEST_F(ReportZip, TwoReportsInOneMinuteGetTwoNames) {
  sk::testing::TempDir dir;
  std::vector<std::string> names;
  // The same instant is passed three times, so the wanted name is already taken on the second and
  // third rounds. The suffix starts at (2), because the unnumbered file counts as the first.
  for (const char* body : {"one", "two", "three"}) {
    auto path = write_report_zip(dir.path(), body, kAt);
    ASSERT_TRUE(path.ok()) << path.error().to_string();
    names.push_back(fsutil::path_text(path->filename()));
    EXPECT_EQ(sk::testing::read_text(*path), body);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Skerrivale report 2025-03-04 15.30.zip",
                                             "Skerrivale report 2025-03-04 15.30 (2).zip",
                                             "Skerrivale report 2025-03-04 15.30 (3).zip"}));
}

TEST_F(ReportZip, UnsafeNamesAreRefused) {
  for (const char* name : {"", "/etc/x", "a\\b", "a//b", "./a", "a/../b", "..", "a/", "C:x"}) {
    // A valid entry comes first to show that one bad name fails the whole archive instead of being
    // skipped. The cases cover an empty name, absolute and drive paths, backslashes, empty
    // segments, and "." or ".." as a whole segment.
    auto bytes = zip_entries({{"ok.txt", "x"}, {name, "y"}}, kAt);
    ASSERT_FALSE(bytes.ok()) << name;
    EXPECT_EQ(bytes.error().to_string(), std::string(name) + " is not a safe name in an archive");
  }
  // Dots are refused only as a whole segment: "a.b" and "c..d" merely contain them, and a single
  // slash between segments is allowed.
  EXPECT_TRUE(zip_entries({{"crashes/1.json", "x"}, {"a.b/c..d", "y"}}, kAt).ok());
}

history::Log two_runs_the_older_crashed() {
  history::Log log;
  // One day before kAt is 15:30:59; 23:10 is minute 1390 and 15:30 is minute 930, so 460 minutes
  // are added to reach 23:10:59, and taking off 59 seconds gives 23:10:00.
  const std::uint64_t yesterday_2310 = kAt - kDay + (23 * 60 + 10 - (15 * 60 + 30)) * 60'000ULL - 59'000ULL;
  log.runs.push_back(history::Run{yesterday_2310, "0.1.12", std::nullopt, history::RunEnd::crashed});
  // No end is recorded, which the summary shows as "running now"; 60 seconds before kAt is
  // 15:29:59, hence "Today 15:29". Runs are pushed oldest first, while the summary prints the
  // newest first.
  log.runs.push_back(history::Run{kAt - 60'000, "0.1.13", std::nullopt, std::nullopt});
  history::Session s;
  s.peer = std::string(64, 'b');
  s.name = "Office";
  s.os = "Linux";
  s.app = "0.1.12";
  s.started = yesterday_2310;
  s.ended_as = history::EndReason::Crashed;
  log.sessions.push_back(s);
  return log;
}

TEST_F(ReportZip, TheSummaryText) {
  ReportInput in;
  // The outer spaces must be trimmed, and the last number of the address must come out as x.
  in.what_went_wrong = "  it froze at 203.0.113.5  ";
  in.about = {"Skerrivale 0.1.13 on Linux x86_64", "This computer: Desk (abcdef0123)"};
  in.recent = {"pointer went to Office"};
  in.reply_to = " me@example.org ";
  // An ordinary word serves as the secret, so the expected text shows exactly where "[cut]"
  // replaces it.
  in.secrets = {"froze"};
  const std::string text = report_text(in, two_runs_the_older_crashed(), kAt);
  EXPECT_EQ(text,
            "Skerrivale report, written 2025-03-04 15.30\n"
            "\n"
            "What went wrong\n"
            "it [cut] at 203.0.113.x\n"
            "\n"
            "About: no computer in particular\n"
            "Skerrivale 0.1.13 on Linux x86_64\n"
            "This computer: Desk (abcdef0123)\n"
            "\n"
            "Wrong right now\n"
            "- The run before this one stopped without closing (Skerrivale 0.1.12, Yesterday 23:10: stopped "
            "without closing).\n"
            "\n"
            "Recent past, oldest first\n"
            "pointer went to Office\n"
            "\n"
            "Last connections\n"
            "Office  \u00B7  Yesterday 23:10\n"
            "    Nothing but the connection  \u00B7  Skerrivale stopped here without closing  (!)\n"
            "\n"
            "Last runs\n"
            "Skerrivale 0.1.13, Today 15:29: running now\n"
            "Skerrivale 0.1.12, Yesterday 23:10: stopped without closing\n"
            "\n"
            "Reply to: me@example.org\n");

  // Text of spaces alone trims to nothing and must give the placeholder. An empty history must
  // still print its headings, but with nothing wrong the "Wrong right now" section disappears
  // entirely.
  ReportInput empty;
  empty.what_went_wrong = "   ";
  const std::string none = report_text(empty, history::Log{}, kAt);
  EXPECT_NE(none.find("What went wrong\n(nothing was written)\n"), std::string::npos) << none;
  EXPECT_NE(none.find("\nLast connections\nNone kept.\n\nLast runs\n"), std::string::npos) << none;
  EXPECT_EQ(none.find("Wrong right now"), std::string::npos);
}

TEST_F(ReportZip, TheEntriesInOrderFromTheFolders) {
  sk::testing::TempDir config, cache;
  sk::testing::write_text(config / "config.json", R"({"enter_command":"x","device_name":"Desk"})");
  // Exactly 4 MiB is taken whole; a byte more drops the first line.
  std::string whole = "[t INFO m] first\n";
  // The first line is 17 bytes and the final newline is one more, so kMaxLogTail - 18 letters make
  // the file exactly kMaxLogTail bytes long.
  whole += std::string(kMaxLogTail - whole.size() - 1, 'a') + "\n";
  sk::testing::write_text(cache / "skerrivale.log", whole);
  // With one byte in front, the kept tail begins right after the "x". Its first line is dropped as
  // possibly cut, although here it is complete, leaving the kMaxLogTail - 18 letters and their
  // newline.
  sk::testing::write_text(cache / "skerrivale.previous.log", "x" + whole);
  history::Log log;
  log.runs.push_back(history::Run{kAt - 1000, "0.1.13", std::nullopt, std::nullopt});
  sk::testing::write_text(cache / "history.json", history::write_history(log));
  std::filesystem::create_directories(cache / "crashes");
  // Written out of time order, so the numbering has to come from sorting: 100 becomes
  // crashes/1.json and 300 becomes crashes/3.json.
  for (std::uint64_t at : {300, 100, 200}) {
    Crash c{at, "0.1.13", "Linux (x86_64)", "t", std::nullopt, "boom", "bt"};
    sk::testing::write_text(cache / "crashes" / fmt::format("{}-1.json", at), json::to_pretty_string(c));
  }
  ReportInput in;
  in.extra_files = {{"extra.txt", "see 198.51.100.1"}};
  in.environment = json::parse<json::Value>(R"({"version":"0.1.13","started_as":"report"})").value();
  auto bytes = build_report_zip(in, config.path(), cache.path(), kAt);
  ASSERT_TRUE(bytes.ok()) << bytes.error().to_string();
  const auto got = unzip(*bytes);
  EXPECT_EQ(names_of(got), (std::vector<std::string>{"report.txt", "environment.json", "config.json", "history.json",
                                                     "link-tests.json", "clipboard.json", "skerrivale.log",
                                                     "skerrivale.previous.log", "extra.txt", "crashes/1.json",
                                                     "crashes/2.json", "crashes/3.json"}));
  // Keys come out sorted although the file had them the other way round, and the command's own
  // text is replaced by "set", so a reader learns that one exists but not what it runs.
  EXPECT_EQ(*entry(got, "config.json"), "{\n  \"device_name\": \"Desk\",\n  \"enter_command\": \"set\"\n}\n");
  EXPECT_EQ(*entry(got, "environment.json"), "{\n  \"started_as\": \"report\",\n  \"version\": \"0.1.13\"\n}\n");
  EXPECT_EQ(*entry(got, "skerrivale.log"), whole);
  EXPECT_EQ(*entry(got, "skerrivale.previous.log"), std::string(kMaxLogTail - 18, 'a') + "\n");
  EXPECT_EQ(*entry(got, "extra.txt"), "see 198.51.100.x\n");
  // No such file was written to the cache; the entry is still present and holds null, unlike an
  // absent log, which gets no entry.
  EXPECT_EQ(*entry(got, "link-tests.json"), "null\n");
  EXPECT_NE(entry(got, "crashes/1.json")->find("\"at_ms\": 100,\n  \"backtrace\": \"bt\",\n  \"location\": null,"),
            std::string::npos)
      << *entry(got, "crashes/1.json");
  EXPECT_NE(entry(got, "crashes/3.json")->find("\"at_ms\": 300"), std::string::npos);
  EXPECT_NE(entry(got, "history.json")->find("\"app\": \"0.1.13\""), std::string::npos);
}

TEST_F(ReportZip, WhatCannotBeReadIsLeftOutOrNamed) {
  sk::testing::TempDir config, cache;
  sk::testing::write_text(config / "config.json", "not json");
  // Cut off in the middle of the object, so parsing fails. Unlike the config, whose entry then
  // carries the error text, an unreadable history is reported as an empty log.
  sk::testing::write_text(cache / "history.json", "{\"version\":");
  auto bytes = build_report_zip(ReportInput{}, config.path(), cache.path(), kAt);
  ASSERT_TRUE(bytes.ok());
  const auto got = unzip(*bytes);
  EXPECT_EQ(names_of(got), (std::vector<std::string>{"report.txt", "environment.json", "config.json", "history.json",
                                                     "link-tests.json", "clipboard.json"}));
  EXPECT_TRUE(entry(got, "config.json")->starts_with("the config would not read: ")) << *entry(got, "config.json");
  EXPECT_EQ(*entry(got, "history.json"), "{\n  \"runs\": [],\n  \"sessions\": [],\n  \"version\": 1\n}\n");

  // Settings over 4 MiB are not read at all.
  sk::testing::write_text(config / "config.json", "{\"a\":\"" + std::string(kMaxSettingsBytes, 'x') + "\"}");
  // The JSON around the value adds 8 bytes to kMaxSettingsBytes, so the file is just over the
  // limit and its entry is missing altogether. Passing no cache folder must not make the build
  // fail.
  auto big = build_report_zip(ReportInput{}, config.path(), std::nullopt, kAt);
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(entry(unzip(*big), "config.json"), nullptr);
}

TEST_F(ReportZip, TheSeedIsCutFromEveryEntry) {
  sk::testing::TempDir config, cache;
  const std::string seed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The trailing newline must not become part of the secret; otherwise the seed would go unmatched
  // where no newline follows it, as in the config value below.
  sk::testing::write_text(config / "secret.key", seed + "\n");
  sk::testing::write_text(config / "config.json", "{\"note\":\"" + seed + "\"}");
  sk::testing::write_text(cache / "skerrivale.log", "[t INFO m] seed " + std::string(seed) + "\n");
  ReportInput in;
  in.secrets = secrets_in_config(config.path());
  EXPECT_EQ(in.secrets, std::vector<std::string>{seed});
  in.what_went_wrong = "SEED " + seed;
  in.environment = json::Value(seed);
  in.extra_files = {{"x.txt", seed}};
  auto bytes = build_report_zip(in, config.path(), cache.path(), kAt);
  ASSERT_TRUE(bytes.ok());
  for (const auto& [name, body] : unzip(*bytes)) {
    // Looking for just the first ten characters also catches a seed that was shortened or only
    // partly cut. The seed was planted in the settings, the log, the user's text, the environment
    // and an extra file.
    EXPECT_EQ(body.find(seed.substr(0, 10)), std::string::npos) << name << ":\n" << body;
  }
  // A folder without secret.key gives an empty list, not an error.
  EXPECT_TRUE(secrets_in_config(cache.path()).empty());
}

}  // namespace
}  // namespace sk::report
