/*
 * Checks the text of a report at each stage: single lines, whole texts, JSON, secrets, the
 * filtered log, the configuration summary and crash text. Nearly all inputs are literals compared
 * with the complete expected output, so one changed character fails a test. The tests share the
 * Case pair and no changing state, so their order does not matter. One of them reads the running
 * user's home folder and is skipped when none is known.
 */
#include "core/report/scrub.h"

#include <gtest/gtest.h>

#include "core/json/codec.h"
#include "core/report/contents.h"
#include "core/report/crash.h"

namespace sk::report {
namespace {

// One input and the exact text expected back. Both are C strings, so a row cannot carry a NUL
// byte: the text would end there.
struct Case {
  const char* in;
  const char* out;
};

TEST(ScrubLine, Table) {
  // Four rounds of 16 characters make a 64-digit hex id, which is shortened to its first ten
  // digits, 0123456789.
  std::string id;
  for (int i = 0; i < 4; ++i) id += "0123456789abcdef";
  const Case cases[] = {
      // Home folders.
      {"D:\\Users\\other\\x.log", "~\\x.log"},
      {"/home/other/.config", "~/.config"},
      {"at C:\\Users\\other", "at ~"},
      {"E:\\Backup\\Users\\other\\y", "E:\\Backup~\\y"},
      {"C:\\Users\\", "C:\\Users\\"},
      {"\\\\server\\users\\other\\x", "\\\\server~\\x"},
      {"a /home/b and /home/c/d", "a ~ and ~/d"},
      // URLs.
      {"https://u:p@h.example:8443/a?b#c", "https://h.example:8443/a"},
      {"see https://h.example/a/b now", "see https://h.example/a/b now"},
      {"\"http://x.example/p?q=1\" done", "\"http://x.example/p\" done"},
      {"://h.example/x?y", "://h.example/x"},
      // Addresses.
      {"203.0.113.7:443,", "203.0.113.x:443,"},
      {"10.0.0.5", "10.0.0.5"},
      {"192.168.1.20:8080", "192.168.1.20:8080"},
      {"\"127.0.0.1\"", "\"127.0.0.1\""},
      {"fe80::1", "fe80::1"},
      {"0.0.0.0", "0.0.0.0"},
      {"from 198.51.100.20.", "from 198.51.100.x."},
      {"2001:db8:85a3::8a2e:370:7334", "2001:db8:85a3::x"},
      {"peer=198.51.100.4:9", "peer=198.51.100.x:9"},
      {"at:198.51.100.4", "at:198.51.100.x"},
      {"01.2.3.4 and 1.2.3.256", "01.2.3.4 and 1.2.3.256"},
      // Words.
      {"mail someone@example.org.", "mail [email]"},
      {"@@x and a@b and a@.b.c", "@@x and a@b and a@.b.c"},
      {"token eyJhbGciOi.eyJzdWIi.sig", "token [cut]"},
      {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", "[cut]"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890"},
      // Short words with no digit still hold a token piece after a sign, or a long id of letters.
      {"bearer:eyJa.b.c,", "bearer:[cut],"},
      {"abcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcd", "abcdefabcd"},
      {"2001:DB8:85A3::1", "2001:db8:85a3::x"},
  };
  // Printing the input names the failing row, since all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(scrub_line(c.in), c.out) << c.in;
  // The sign and the text before it stay; just the 64 digits after it shrink to ten.
  EXPECT_EQ(scrub_line("id=" + id), "id=" + id.substr(0, 10));
  EXPECT_EQ(scrub_line(id.substr(1)), "[cut]");  // 63 hex digits: not an id, a token
}

// Puts the real home folder in capitals, so a match that minds letter case fails here.
TEST(ScrubLine, TheProfileFolderInAnyCaseAndInJson) {
  const auto& home = profile_folder_text();
  // GTEST_SKIP returns from the test, so without a home folder the replace_with_tilde checks below
  // do not run either.
  if (!home) GTEST_SKIP() << "no home folder of 4 bytes or more in HOME";
  std::string upper = *home;
  // toupper is undefined for negative values other than EOF, and a byte of a non-ASCII name can be
  // negative as a plain char, hence the inner cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(scrub_line(upper + "/Desktop/a.txt"), "~/Desktop/a.txt");
  // Each backslash is doubled in the text itself, as JSON writes a Windows path, and the needle
  // has to carry the same doubling to match.
  EXPECT_EQ(replace_with_tilde("C:\\\\Users\\\\someone\\\\x", "c:\\\\users\\\\SOMEONE"), "~\\\\x");
  // An empty needle would match at every position, so the text must come back unchanged.
  EXPECT_EQ(replace_with_tilde("abc", ""), "abc");
}

// Empty text gives no line at all, not a lone newline. A last line without a newline gains one, a
// final newline does not start another line, and a blank line in the middle survives.
TEST(ScrubText, LinesEndInNewlines) {
  const Case cases[] = {{"", ""}, {"one", "one\n"}, {"a\r\nb\n", "a\nb\n"}, {"a\n\nb", "a\n\nb\n"}};
  for (const auto& c : cases) EXPECT_EQ(scrub_text(c.in), c.out) << c.in;
}

// Key "b" is given first and comes out second. The address is masked although quotes and a comma
// surround it, and an empty array stays on one line.
TEST(ScrubJson, SortedKeysTwoSpacesEveryLineScrubbed) {
  auto tree = json::parse<json::Value>(R"({"b":[],"a":{"ip":"203.0.113.9","n":1.5}})");
  // Ends the test on a parse failure, as *tree below would have no value to give.
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(scrub_json(*tree), "{\n  \"a\": {\n    \"ip\": \"203.0.113.x\",\n    \"n\": 1.5\n  },\n  \"b\": []\n}\n");
}

// The two secrets overlap in "abcdef0123456789", sharing 0123. Cutting them one after the other
// would leave "456789" behind, since the second no longer matches once the first is gone; the
// whole stretch must become a single "[cut]".
TEST(CutSecrets, EveryOccurrenceInEitherCase) {
  // The empty secret must be passed over, as it would otherwise match between any two characters.
  const std::vector<std::string> secrets{"", "abcdef0123", "0123456789"};
  EXPECT_EQ(cut_secrets("x ABCDEF0123 y abcdef0123456789 z", secrets), "x [cut] y [cut] z");
  EXPECT_EQ(cut_secrets("nothing here", secrets), "nothing here");
}

// A line with a level also decides for the lines after it, up to the next such line. "more noise"
// and "[word" go with the TRACE line, because an opening bracket alone starts no new entry. Text
// before the first level line is kept.
TEST(FilterLog, WhichLinesStay) {
  const std::string log =
      "before any level line\n"
      "[t1 INFO  m] kept\n"
      "  continued\n"
      "[t2 DEBUG m] detail\n"
      "  of the detail\n"
      "[t3 TRACE m] noise\n"
      "  more noise\n"
      "[word\n"
      "[t4 WARN  m] warned\n"
      "[t5 ERROR m] from 203.0.113.7\n";
  EXPECT_EQ(filter_log(log, false),
            "before any level line\n[t1 INFO  m] kept\n  continued\n[t4 WARN  m] warned\n"
            "[t5 ERROR m] from 203.0.113.x\n");
  // With true, the DEBUG entry comes back together with its continuation line; TRACE is dropped in
  // either mode.
  EXPECT_EQ(filter_log(log, true),
            "before any level line\n[t1 INFO  m] kept\n  continued\n[t2 DEBUG m] detail\n  of the detail\n"
            "[t4 WARN  m] warned\n[t5 ERROR m] from 203.0.113.x\n");
}

// The private stretch goes while the size, sender and reason around it stay. The "nothing to cut"
// line has no "text:" after "clipboard history:" and passes whole.
TEST(FilterLog, ContentsOfClipboardFolderAndDeclinedFileLinesAreCut) {
  const Case cases[] = {
      {"[t INFO m] clipboard history: text: my secret plans (12 bytes) -- from Office",
       "[t INFO m] clipboard history: text: [cut] (12 bytes) -- from Office"},
      {"[t INFO m] clipboard history: nothing to cut", "[t INFO m] clipboard history: nothing to cut"},
      {"[t INFO m] not copying Holiday: that computer's Skerrivale cannot take a folder copied",
       "[t INFO m] not copying [cut]: that computer's Skerrivale cannot take a folder copied"},
      {"[t INFO m] declining tax return.pdf (3 MB) from Laptop", "[t INFO m] declining [cut] (3 MB) from Laptop"},
  };
  // The inputs have no newline, but filter_log ends the line with one, so it is added to the
  // expected text.
  for (const auto& c : cases) EXPECT_EQ(filter_log(c.in, false), std::string(c.out) + "\n") << c.in;
}

// Each line the program writes with a person's file or folder in it, as it writes it.
TEST(FilterLog, TheProgramsLinesThatNameFilesAreCut) {
  // In "declining a from b.pdf from Laptop", stopping at the first " from " would leave b.pdf in
  // the report, so the cut has to reach the last one. A reason after the name can repeat a path,
  // which is why several rows lose that too. The last three rows begin like cut ones and stay
  // whole, which guards against matching too widely.
  const Case cases[] = {
      {"[t INFO  skerrivale_core::transfer::incoming] declining tax return.pdf from Laptop: over the limit",
       "[t INFO  skerrivale_core::transfer::incoming] declining [cut] from Laptop: over the limit"},
      // A name that holds the line's own words is still cut whole.
      {"[t INFO  skerrivale_core::transfer::incoming] declining a from b.pdf from Laptop: over the limit",
       "[t INFO  skerrivale_core::transfer::incoming] declining [cut] from Laptop: over the limit"},
      {"[t WARN  skerrivale_core::transfer::incoming] cannot receive Plans/budget.xlsx from Laptop: disk full",
       "[t WARN  skerrivale_core::transfer::incoming] cannot receive [cut] from Laptop: disk full"},
      {"[t INFO  skerrivale_core::transfer::incoming] turning down tax return.pdf from Laptop: there is not enough "
       "free space on this computer",
       "[t INFO  skerrivale_core::transfer::incoming] turning down [cut] from Laptop: there is not enough free space "
       "on this computer"},
      {"[t WARN  skerrivale_core::transfer::incoming] could not save a.pdf from Laptop: /srv/in already holds 1000 "
       "files called a.pdf",
       "[t WARN  skerrivale_core::transfer::incoming] could not save [cut] from Laptop: [cut]"},
      {"[t WARN  skerrivale_core::transfer::incoming] gave up on a.pdf from Laptop: nothing arrived for 60 s",
       "[t WARN  skerrivale_core::transfer::incoming] gave up on [cut] from Laptop: nothing arrived for 60 s"},
      {"[t INFO  skerrivale_core::transfer::incoming] Laptop cancelled a transfer: opening /srv/a.pdf: denied",
       "[t INFO  skerrivale_core::transfer::incoming] Laptop cancelled a transfer: [cut]"},
      {"[t DEBUG skerrivale::runtime::transfers] Laptop gave up on a.pdf: it is too big",
       "[t DEBUG skerrivale::runtime::transfers] Laptop gave up on [cut]: it is too big"},
      {"[t WARN  skerrivale::runtime::transfers] cannot send an item to Laptop: opening /srv/a.pdf: denied",
       "[t WARN  skerrivale::runtime::transfers] cannot send an item to Laptop: [cut]"},
      {"[t INFO  skerrivale::runtime] received files are kept under /srv/Received",
       "[t INFO  skerrivale::runtime] received files are kept under [cut]"},
      {"[t INFO  skerrivale::runtime::transfers] received /srv/Received/a.pdf from Laptop",
       "[t INFO  skerrivale::runtime::transfers] received [cut] from Laptop"},
      {"[t WARN  skerrivale::runtime::transfers] could not make a folder for Holiday from Laptop: /srv/x is full",
       "[t WARN  skerrivale::runtime::transfers] could not make a folder for [cut] from Laptop: [cut]"},
      {"[t WARN  skerrivale::runtime] could not put the folder Holiday back together: /srv/Holiday: denied",
       "[t WARN  skerrivale::runtime] could not put the folder [cut] back together: [cut]"},
      {"[t WARN  skerrivale::runtime] could not put a.jpg back in its folder: /srv/Holiday: denied",
       "[t WARN  skerrivale::runtime] could not put [cut] back in its folder: [cut]"},
      {"[t WARN  skerrivale::runtime::transfers] could not mark /srv/in/.keep to be kept: denied",
       "[t WARN  skerrivale::runtime::transfers] could not mark [cut] to be kept: denied"},
      {"[t DEBUG skerrivale_core::transfer::elsewhere] could not mark /srv/a.pdf as from another computer: denied",
       "[t DEBUG skerrivale_core::transfer::elsewhere] could not mark [cut] as from another computer: denied"},
      {"[t WARN  skerrivale_core::transfer::writer] could not delete /srv/a.part: busy",
       "[t WARN  skerrivale_core::transfer::writer] could not delete [cut]: busy"},
      {"[t DEBUG skerrivale_core::transfer] could not remove /srv/t1/a.pdf: busy",
       "[t DEBUG skerrivale_core::transfer] could not remove [cut]: busy"},
      {"[t DEBUG skerrivale::staging] could not remove /srv/t1: busy",
       "[t DEBUG skerrivale::staging] could not remove [cut]: busy"},
      {"[t INFO  skerrivale::runtime] not sharing /srv/a.iso: 900 MB is over the 500 MB limit",
       "[t INFO  skerrivale::runtime] not sharing [cut]: 900 MB is over the 500 MB limit"},
      {"[t WARN  skerrivale::runtime::shared_clipboard] not sharing /srv/a: b.pdf: it is not a file or a folder",
       "[t WARN  skerrivale::runtime::shared_clipboard] not sharing [cut]: it is not a file or a folder"},
      {"[t INFO  skerrivale::runtime] not going deeper than 32 folders into /srv/deep",
       "[t INFO  skerrivale::runtime] not going deeper than 32 folders into [cut]"},
      {"[t INFO  skerrivale::runtime] could not read /srv/locked", "[t INFO  skerrivale::runtime] could not read [cut]"},
      // Lines of the same words that name no file of the person's stay whole.
      {"[t WARN  skerrivale_core::account::session] could not remove this computer from the account: offline",
       "[t WARN  skerrivale_core::account::session] could not remove this computer from the account: offline"},
      {"[t WARN  skerrivale::platform] could not read the login list: denied",
       "[t WARN  skerrivale::platform] could not read the login list: denied"},
      {"[t INFO  skerrivale::runtime::shared_clipboard] declining a 3 MB clipboard file from Laptop: over the limit",
       "[t INFO  skerrivale::runtime::shared_clipboard] declining a 3 MB clipboard file from Laptop: over the limit"},
  };
  // True keeps the DEBUG rows; with false they would be dropped and leave nothing to compare.
  for (const auto& c : cases) EXPECT_EQ(filter_log(c.in, true), std::string(c.out) + "\n") << c.in;
}

TEST(SummariseConfig, PrivateSettingsBecomeWhetherTheyAreSet) {
  auto tree = json::parse<json::Value>(R"({
    "relay_url": "https://user:pw@relay.example.org:4443/path?x",
    "exit_command": "   ",
    "enter_command": "lock-screen",
    "notification_apps": ["a", "b"],
    "terminal_apps": "oops",
    "known_devices": {"k": {"wake": [1, 2, 3], "name": "n"}},
    "forwards": [{"host": "[::1]"}, {"host": "192.168.1.5"}, {"host": "198.51.100.7"}, {"host": "nas.local"},
                 {"host": "LocalHost"}, {"host": "127.0.0.2"}, {"host": 5}],
    "device_name": "Desk"
  })");
  ASSERT_TRUE(tree.ok());
  // The tree is rewritten in place. Of relay_url just the host is left: user, password, port and
  // path are gone.
  summarise_config(*tree);
  auto expected = json::parse<json::Value>(R"({
    "relay_url": "relay.example.org",
    "exit_command": "not set",
    "enter_command": "set",
    "notification_apps": "2 listed",
    "terminal_apps": "0 listed",
    "known_devices": {"k": {"wake": "3 listed", "name": "n"}},
    "forwards": [{"host": "this computer"}, {"host": "an address on its network"},
                 {"host": "an address on the internet"}, {"host": "a name"}, {"host": "this computer"},
                 {"host": "this computer"}, {"host": 5}],
    "device_name": "Desk"
  })");
  EXPECT_EQ(*tree, *expected);  // cable_phones was missing and stays missing

  const Case relays[] = {{"relay://", "set"}, {"http://[2001:db8::1]:80/x", "2001:db8::1"}, {"", ""}};
  for (const auto& c : relays) {
    json::Value::Object o;
    // An object with this one key also shows that the other settings may be missing.
    o.emplace("relay_url", json::Value(c.in));
    json::Value v(std::move(o));
    summarise_config(v);
    EXPECT_EQ(*v.find("relay_url"), json::Value(c.out)) << c.in;
  }
  // A root that is not an object has no settings to summarise and must come back as it was.
  json::Value list(json::Value::Array{});
  summarise_config(list);
  EXPECT_EQ(list, json::Value(json::Value::Array{}));
}

TEST(CleanCrashText, EveryLineIsScrubbed) {
  // Unlike scrub_text, the result has no newline at its end, though the input had one.
  EXPECT_EQ(clean_crash_text("at /home/other/x.cpp\r\nfrom 203.0.113.9\n", std::nullopt), "at ~/x.cpp\nfrom 203.0.113.x");
  // The fifth and sixth arguments become the location and the message, each scrubbed as the record
  // is made, so the caller passes them raw.
  const Crash c = crash_from_parts(1, "0.1.13", "Linux", "t", "D:\\Users\\other\\a.cpp:3", "mail a@b.example", "");
  EXPECT_EQ(c.location, "~\\a.cpp:3");
  EXPECT_EQ(c.message, "mail [email]");
}

}  // namespace
}  // namespace sk::report
