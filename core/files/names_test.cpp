#include "core/files/names.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/text.h"

namespace sk::files {
namespace {

TEST(SanitizeFileName, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"aux.tar.gz", "_aux.tar.gz"},
      {"Con .txt", "_Con .txt"},
      {"nul.", "_nul"},
      {"COM10.log", "COM10.log"},
      {"CONSOLE", "CONSOLE"},
      {"LPT\u00b9.txt", "_LPT\u00b9.txt"},
      {"com\u00b3", "_com\u00b3"},
      {"conin$.x", "_conin$.x"},
      {".con", ".con"},
      {"a<b>:c?.txt", "a_b__c_.txt"},
      {"a\tb", "a_b"},
      {"x\x7f\xc2\x85y", "x__y"},
      {" . .. ", "file"},
      {"", "file"},
      {"..", "file"},
      {"a\u200bb", "ab"},
      {"a\u200db", "a\u200db"},
      {"\u202eevil\u2066.exe", "evil.exe"},
      {"\u3000name.txt\u00a0", "name.txt"},
      {"trail. . ", "trail"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << text::debug_quoted(c.in);
}

TEST(SanitizeFileName, LongNamesKeepTheirExtension) {
  std::string long_txt = std::string(296, 'x') + ".txt";
  EXPECT_EQ(sanitize_file_name(long_txt), std::string(196, 'x') + ".txt");

  std::string no_dot = std::string(198, 'y') + "  " + std::string(50, 'z');
  EXPECT_EQ(sanitize_file_name(no_dot), std::string(198, 'y'));

  // An extension too long to keep goes with the cut.
  std::string long_ext = std::string(51, 'a') + "." + std::string(197, 'b') + ".";
  std::string got = sanitize_file_name(long_ext);
  EXPECT_EQ(got, (std::string(51, 'a') + "." + std::string(148, 'b')));

  // A character that would straddle the cut is left out whole.
  std::string wide;
  for (int i = 0; i < 70; ++i) wide += "\u20ac";  // 3 bytes each: 210 bytes
  std::string cut = sanitize_file_name(wide);
  EXPECT_EQ(cut.size(), 198u);
  EXPECT_TRUE(text::is_valid_utf8(cut));

  // Reserved and exactly 200 bytes: shortened to 199, then prefixed.
  std::string reserved = "CON." + std::string(196, 'q');
  std::string r = sanitize_file_name(reserved);
  EXPECT_EQ(r, "_CON." + std::string(195, 'q'));
  EXPECT_EQ(r.size(), 200u);
}

TEST(ShortenName, EdgeCases) {
  EXPECT_EQ(shorten_name(".txt", 3), ".tx");
  EXPECT_EQ(shorten_name("....", 2), "file");
  EXPECT_EQ(shorten_name("abcdef.xy", 7), "abcd.xy");
  EXPECT_EQ(shorten_name("\u20ac\u20ac.x", 6), "\u20ac.x");
  EXPECT_EQ(shorten_name("ab . . .cd", 8), "ab . .cd");  // the cut stem keeps its dots and spaces
}

TEST(FolderComponents, SplitsAndDropsPieces) {
  using C = Components;
  EXPECT_EQ(folder_components("a\\b/../c"), (C{"a", "b", "c"}));
  EXPECT_EQ(folder_components("\\\\server\\share"), (C{"server", "share"}));
  EXPECT_EQ(folder_components("../up"), (C{"up"}));
  EXPECT_EQ(folder_components("/etc"), (C{"etc"}));
  EXPECT_EQ(folder_components("C:\\x"), (C{"C_", "x"}));
  EXPECT_EQ(folder_components(" . / \u200b.. /con"), (C{"_con"}));
  EXPECT_EQ(folder_components(""), C{});

  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "d" + std::to_string(i) + "/";
  C deep = folder_components(twenty);
  ASSERT_EQ(deep.size(), 16u);
  EXPECT_EQ(deep.back(), "d15");

  // 800 bytes in all: four components of 199 bytes (+1 each) fit, a fifth does not.
  std::string big;
  for (int i = 0; i < 5; ++i) big += std::string(199, static_cast<char>('a' + i)) + "/";
  EXPECT_EQ(folder_components(big).size(), 4u);
}

TEST(UniqueNames, CaseInsensitiveNumbering) {
  UniqueNames u;
  EXPECT_EQ(u.take("Photo.JPG"), "Photo.JPG");
  EXPECT_EQ(u.take("photo.jpg"), "photo (2).jpg");
  EXPECT_EQ(u.take("PHOTO.jpg"), "PHOTO (3).jpg");

  UniqueNames v;
  EXPECT_EQ(v.take("a.txt"), "a.txt");
  EXPECT_EQ(v.take("a.txt"), "a (2).txt");
  EXPECT_EQ(v.take("a (2).txt"), "a (2) (2).txt");
  EXPECT_EQ(v.take("a.txt"), "a (3).txt");
  EXPECT_EQ(v.take(".bashrc"), ".bashrc");
  EXPECT_EQ(v.take(".bashrc"), ".bashrc (2)");
  EXPECT_EQ(v.take("con"), "_con");
  EXPECT_EQ(v.take("CON"), "_CON (2)");
}

TEST(NamesPerFolder, UniqueWithinEachFolderOnly) {
  std::vector<NamedItem> entries = {{0, "Report.PDF"}, {1, "report.pdf"}, {2, "x"}, {3, "X"}, {4, "Report.pdf"}};
  std::map<std::uint16_t, Components> folders = {{1, {"sub"}}, {2, {"sub"}}, {3, {"Sub"}}, {4, {}}};
  auto names = names_per_folder(entries, folders);
  EXPECT_EQ(names[0], "Report.PDF");
  EXPECT_EQ(names[1], "report.pdf");
  EXPECT_EQ(names[2], "x");
  EXPECT_EQ(names[3], "X");  // folders differ in case: two folders
  EXPECT_EQ(names[4], "Report (2).pdf");  // an empty list groups like no folder
}

}  // namespace
}  // namespace sk::files
