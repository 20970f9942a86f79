/*
 * Checks crash records along their whole way: text cleaned and cut to limits, records stored as
 * JSON files under "crashes", read back in order, put into words and packed into an archive. Tests
 * that use the disk make a TempDir of their own, so none sees another's files. The reading tests
 * write their files by hand, which checks read_crashes apart from store_crash. getpid, needed to
 * foretell the names of stored files, ties the tests to POSIX.
 */
#include "core/report/crash.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/report/archive_testing.h"

namespace sk::report {
namespace {

TEST(CrashRecords, ReadBackInFileOrderPassingOverWhatIsNotARecord) {
  sk::testing::TempDir cache;
  EXPECT_TRUE(read_crashes(cache.path()).empty());  // no crashes folder at all
  std::filesystem::create_directories(cache / "crashes");
  Crash first{1000, "0.1.13", "Linux", "skerrivale-runtime", std::nullopt, "boom", "at main"};
  Crash second{2000, "0.1.13", "Linux", "skerrivale-hooks", "hooks.cpp:12", "bad \"key\"\n", ""};
  // The later record goes to disk first, so an order taken from creation would fail the checks
  // below.
  sk::testing::write_text(cache / "crashes/2000-7.json", json::to_pretty_string(second));
  sk::testing::write_text(cache / "crashes/1000-7.json", json::to_pretty_string(first));
  sk::testing::write_text(cache / "crashes/3000-7.json.part", json::to_pretty_string(first));  // still being written
  sk::testing::write_text(cache / "crashes/4000-7.json", "{\"at_ms\":");                      // cut short
  sk::testing::write_text(cache / "crashes/notes.txt", "not a record");
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].crash, first);
  EXPECT_EQ(got[0].file, cache / "crashes/1000-7.json");
  EXPECT_EQ(got[1].crash, second);
}

Crash record_at(std::uint64_t at_ms, std::string message = "boom") {
  return Crash{at_ms, "0.1.13", "Linux (x86_64)", "skerrivale-runtime", std::nullopt, std::move(message), "at main"};
}

TEST(CrashRecords, OldestFirstWithEqualTimesInFileOrder) {
  sk::testing::TempDir cache;
  std::filesystem::create_directories(cache / "crashes");
  // Names and times disagree: by name the times run 300, 100, 200, 100, and the expected order is
  // b, d, c, a. The two at 100 keep their name order, which a sort that is not stable could swap.
  const std::pair<const char*, Crash> files[] = {
      {"a.json", record_at(300)}, {"b.json", record_at(100, "first of two")},
      {"c.json", record_at(200)}, {"d.json", record_at(100, "second of two")}};
  for (const auto& [name, crash] : files) sk::testing::write_text(cache / "crashes" / name, json::to_pretty_string(crash));
  const auto got = read_crashes(cache.path());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].crash.message, "first of two");
  EXPECT_EQ(got[1].crash.message, "second of two");
  EXPECT_EQ(got[2].crash.at_ms, 200u);
  EXPECT_EQ(got[3].crash.at_ms, 300u);
}

TEST(CrashRecords, WhatReadsAsARecord) {
  // The closing brace is left off so that a case can add keys first; used bare, it is the cut
  // record.
  const std::string whole = R"({"at_ms": 5, "version": "v", "os": "o", "thread": "t", "message": "m")";
  // This value alone is as long as the size limit, so the file around it goes over while its JSON
  // stays well formed.
  const std::string huge_backtrace(kMaxCrashFileBytes, 'x');
  const struct {
    const char* name;
    std::string text;
    bool record;
  } cases[] = {
      {"no backtrace, no location", whole + "}", true},
      {"location null, unknown key", whole + R"(, "location": null, "extra": [1])" + "}", true},
      {"no message", R"({"at_ms": 5, "version": "v", "os": "o", "thread": "t"})", false},
      {"key twice", whole + R"(, "message": "again"})", false},
      {"wrong type", R"({"at_ms": "5", "version": "v", "os": "o", "thread": "t", "message": "m"})", false},
      {"text after the object", whole + "} x", false},
      {"cut", whole, false},
      {"not JSON", "\x01\xff\xfe garbage", false},
      {"empty", "", false},
      {"over 64 KiB", whole + R"(, "backtrace": ")" + huge_backtrace + "\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sk::testing::TempDir cache;
    std::filesystem::create_directories(cache / "crashes");
    sk::testing::write_text(cache / "crashes/5-1.json", c.text);
    const auto got = read_crashes(cache.path());
    ASSERT_EQ(got.size(), c.record ? 1u : 0u);
    if (c.record) {
      // The accepted cases carry no backtrace key, and its absence must read as empty text, not as
      // an error.
      EXPECT_EQ(got[0].crash.backtrace, "");
    }
  }
}

TEST(CrashRecords, FieldsAreCutToTheirLimits) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes, one character
  // The backtrace limit counts bytes: 16383 plus 3 makes 16386, and a cut at 16384 would split the
  // last character, so that character is dropped whole and 16383 bytes remain.
  std::string backtrace(16383, 'b');
  backtrace += euro;  // its first byte is the 16384th
  std::string message;
  // The message limit counts characters instead: 2500 of them are 7500 bytes, and 2000 characters,
  // or 6000 bytes, are kept.
  for (int i = 0; i < 2500; ++i) message += euro;
  const Crash c = crash_from_parts(7, std::string(40, 'v'), std::string(70, 'o'), std::string(200, 't'),
                                   "main.cpp:1:2", message, backtrace);
  EXPECT_EQ(c.at_ms, 7u);
  EXPECT_EQ(c.version, std::string(32, 'v'));
  EXPECT_EQ(c.os, std::string(64, 'o'));
  EXPECT_EQ(c.thread, std::string(128, 't'));
  EXPECT_EQ(c.location, "main.cpp:1:2");
  EXPECT_EQ(c.message.size(), 2000 * euro.size());
  EXPECT_EQ(c.backtrace, std::string(16383, 'b'));
  EXPECT_FALSE(crash_from_parts(0, "", "", "", std::nullopt, "", "").location.has_value());
}

TEST(CrashRecords, CleaningJoinsLinesAndCutsCharacters) {
  const struct {
    const char* in;
    // Counted in characters, not bytes: with limit 2 the five bytes of the fourth case keep three,
    // a two-byte letter and the t. Without a value nothing is cut for length, while 0 leaves
    // nothing.
    std::optional<std::size_t> limit;
    const char* out;
  } cases[] = {
      {"a\r\nb\n", std::nullopt, "a\nb"},
      {"a\n\nb", std::nullopt, "a\n\nb"},
      {"line\r", std::nullopt, "line\r"},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_crash_text(c.in, c.limit), c.out) << c.in;
}

TEST(CrashRecords, SummaryAndWords) {
  // Only the message's first line may reach the summary, and the carriage return before the
  // newline must not trail behind it.
  Crash at = record_at(1, "bad state\r\nmore");
  at.location = "engine.cpp:10:3";
  const Crash plain = record_at(2, "");
  EXPECT_EQ(crash_summary(at), "thread 'skerrivale-runtime' panicked at engine.cpp:10:3: bad state");
  EXPECT_EQ(crash_summary(plain), "thread 'skerrivale-runtime' panicked: ");
  EXPECT_EQ(crash_report_words({}), "[crash]");
  EXPECT_EQ(crash_report_words({at}), "[crash] " + crash_summary(at));
  EXPECT_EQ(crash_report_words({at, plain, plain}), "[crash] " + crash_summary(at) + " (and 2 more)");
}

TEST(CrashRecords, StoringKeepsEveryRecordUpToFive) {
  sk::testing::TempDir cache;
  // Stored names hold the time, the process id and, for a second record of the same millisecond, a
  // number starting at 2.
  const std::string pid = std::to_string(::getpid());
  auto first = store_crash(cache.path(), record_at(42, "one"));
  auto second = store_crash(cache.path(), record_at(42, "two"));  // the same millisecond
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "42-" + pid + ".json");
  EXPECT_EQ(second->filename(), "42-" + pid + "-2.json");
  EXPECT_EQ(sk::testing::read_text(*first), json::to_pretty_string(record_at(42, "one")));
  sk::testing::write_text(cache / "crashes/1-1.json", "not a record");  // does not count
  // With the two stored at 42 these make five, the most that may wait; the next one is refused.
  for (std::uint64_t t : {43, 44, 45}) ASSERT_TRUE(store_crash(cache.path(), record_at(t)));
  auto sixth = store_crash(cache.path(), record_at(46));
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error().message(), "enough crashes are already waiting");
  EXPECT_EQ(read_crashes(cache.path()).size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(cache / ("crashes/46-" + pid + ".json")));
  for (const auto& e : std::filesystem::directory_iterator(cache / "crashes"))
    EXPECT_NE(e.path().extension(), ".part") << e.path();

  sk::testing::write_text(cache / "crashes/9-9.json.part", "left over");
  delete_crashes(cache.path());
  // Also gone must be 1-1.json, which is no readable record, and the part. The folder itself has
  // to remain, as is_empty throws on a missing path.
  EXPECT_TRUE(std::filesystem::is_empty(cache / "crashes"));
  sk::testing::TempDir empty;
  delete_crashes(empty.path());  // no folder: nothing to do
}

TEST(CrashRecords, TheCrashReportArchiveHoldsTheTextThenEachRecord) {
  const std::vector<Crash> crashes = {
      record_at(100, "first\nsecond line"),
      Crash{200, "0.1.12", "Linux (x86_64)", "skerrivale-hooks", "hooks.cpp:12", "bad key", ""},
  };
  auto zip = crash_report_zip(crashes, 1'741'102'259'000);
  ASSERT_TRUE(zip) << zip.error().to_string();
  const auto files = testing::unzip(*zip);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].first, "report.txt");
  EXPECT_EQ(files[0].second,
            "Crash report, sent by itself because Send crash reports is on.\n\n"
            "100 0.1.13 on Linux (x86_64): thread 'skerrivale-runtime' panicked: first\n"
            "200 0.1.12 on Linux (x86_64): thread 'skerrivale-hooks' panicked at hooks.cpp:12: bad key\n");
  // Entry 0 is the text, so record i sits at i + 1, and its file name counts from 1 as well.
  for (std::size_t i = 0; i < crashes.size(); ++i) {
    EXPECT_EQ(files[i + 1].first, "crashes/" + std::to_string(i + 1) + ".json");
    EXPECT_EQ(files[i + 1].second, write_crash_record(crashes[i]));
    auto back = json::parse<Crash>(files[i + 1].second);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, crashes[i]);
  }
  // With nothing waiting the archive still carries its text.
  auto empty = crash_report_zip({}, 0);
  ASSERT_TRUE(empty);
  ASSERT_EQ(testing::unzip(*empty).size(), 1u);
}

}  // namespace
}  // namespace sk::report
