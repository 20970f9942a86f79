#include "core/base/text.h"

#include <vector>

#include <gtest/gtest.h>

namespace sk::text {
namespace {

std::vector<char32_t> scalars(std::string_view s) {
  std::vector<char32_t> out;
  for (char32_t c : Scalars(s)) out.push_back(c);
  return out;
}

TEST(Text, IteratesScalarValues) {
  EXPECT_EQ(scalars("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
            (std::vector<char32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_TRUE(scalars("").empty());
}

TEST(Text, IllFormedBytesBecomeOneReplacementEach) {
  struct Case { std::string in; std::string lossy; };
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c : {Case{"a\x80" "b", "a" + r + "b"},
                        {"\xC3", r},                          // cut short
                        {"\xE2\x82", r},                      // cut short, one replacement
                        {"\xE2\x82" "a", r + "a"},
                        {"\xED\xA0\x80", r + r + r},          // encoded surrogate
                        {"\xC0\xAF", r + r},                  // overlong
                        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
                        {"\xFF", r}}) {
    EXPECT_EQ(lossy_utf8(c.in), c.lossy);
    EXPECT_FALSE(is_valid_utf8(c.in));
  }
  EXPECT_TRUE(is_valid_utf8("plain \xE2\x82\xAC"));
}

TEST(Text, CountsAndCutsByScalar) {
  EXPECT_EQ(count_scalars("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(first_scalars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(first_scalars("ab", 5), "ab");
}

TEST(Text, WhiteSpaceIsTheUnicodeSet) {
  for (std::uint32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << c;
  }
  // Look-alikes that are not white space.
  for (std::uint32_t c : {0x00, 0x1C, 0x180E, 0x200B, 0x200D, 0x2060, 0xFEFF, 0x61}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << c;
  }
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space("x\xE2\x80\x8B"), "x\xE2\x80\x8B");
}

TEST(Text, CaseMappingIsFullUnicode) {
  EXPECT_EQ(to_lower("ABC \xC3\x89T\xC3\x89"), "abc \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(to_upper("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(to_lower("I"), "i");  // root locale, not Turkish
  EXPECT_EQ(to_upper(""), "");
}

TEST(Text, DebugQuotedEscapes) {
  EXPECT_EQ(debug_quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(debug_quoted("t\tn\nr\r"), R"("t\tn\nr\r")");
  EXPECT_EQ(debug_quoted(std::string("\0\x1b\x7f", 3)), R"("\0\u{1b}\u{7f}")");
  EXPECT_EQ(debug_quoted("\xC3\xA9"), "\"\xC3\xA9\"");
}

TEST(Text, DebugRecordForms) {
  EXPECT_EQ(debug_struct("Version", {{"theirs", debug_quoted("1.2 \"b\"")}}), R"(Version { theirs: "1.2 \"b\"" })");
  EXPECT_EQ(debug_struct("CableFirst", {}), "CableFirst");
  const std::string four = "4", version = debug_quoted("1.2");
  std::string mismatch = debug_struct("Mismatch", {{"protocol", debug_option(&four)}, {"app_version", debug_option(nullptr)}});
  EXPECT_EQ(debug_tuple("Skewed", {mismatch}), "Skewed(Mismatch { protocol: Some(4), app_version: None })");
  EXPECT_EQ(debug_struct("Mismatch", {{"protocol", debug_option(&four, true)}, {"app_version", debug_option(&version, true)}},
                         true),
            "Mismatch {\n"
            "    protocol: Some(\n"
            "        4,\n"
            "    ),\n"
            "    app_version: Some(\n"
            "        \"1.2\",\n"
            "    ),\n"
            "}");
}

}  // namespace
}  // namespace sk::text
