/*
 * Checks the JSON reader by feeding it short texts and comparing the values read, or the exact
 * error wording and position, with what is expected. Syntax cases go through value_error, which
 * turns a whole parse into one comparable string. The tests of numbers, of skipping and of errors
 * without positions use a Reader directly, since they look at number kinds, unread values or bare
 * messages. Tables of cases run in loops, and the failing text is printed with the mismatch.
 */
#include "core/json/reader.h"

#include <gtest/gtest.h>

#include "core/json/value.h"

namespace sk::json {
namespace {

// The error of reading text as any value, or "" when it reads.
std::string value_error(std::string_view text) {
  // The text must hold one value and nothing after it: {} x fails at the x.
  auto v = parse<Value>(text);
  return v.ok() ? "" : v.error().message();
}

// Lines and columns count from 1. An error at a byte gives that byte's column: in [1 2] the 2 is
// fourth, so column 4. An error at the end of the text gives how far the last line was read, so
// the empty text has column 0.
TEST(Reader, SyntaxErrorsWithPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\\u12\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"a\\u12", "EOF while parsing a string at line 1 column 6"},
      {"\"\\uD800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n1,\n2,\n]", "trailing comma at line 4 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error(c.text), c.error) << c.text;
}

TEST(Reader, AcceptsWellFormedValues) {
  // Too small is not an error where too large is: 1e-400 reads, but 1e400 above is out of range.
  // The last two integers lie one past the 64-bit limits and must read all the same.
  for (std::string_view ok :
       {"0", "-0", "1e-400", "123.5e-3", "[]", "{}", " [ 1 , { \"a\" : [ ] } ] \n\t\r", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"",
        "\"\\uD83D\\uDE00\"", "\"\xF0\x9F\x98\x80\"", "18446744073709551616", "-9223372036854775809"}) {
    EXPECT_EQ(value_error(ok), "") << ok;
  }
}

// An integer keeps an integer kind while 64 bits can hold it: 18446744073709551615 is Unsigned and
// the next one up is Float. A fraction or an exponent makes a Float even of a whole value, as in
// 1e3.
TEST(Reader, NumbersKeepTheirKind) {
  struct Case {
    std::string_view text;
    Number::Kind kind;
    double value;
  };
  const Case cases[] = {
      {"0", Number::Kind::Unsigned, 0},
      {"18446744073709551615", Number::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Number::Kind::Float, 18446744073709551616.0},
      {"-1", Number::Kind::Signed, -1},
      {"-9223372036854775808", Number::Kind::Signed, -9223372036854775808.0},
      {"-9223372036854775809", Number::Kind::Float, -9223372036854775809.0},
      {"-0", Number::Kind::Float, -0.0},
      {"1.5", Number::Kind::Float, 1.5},
      {"1e3", Number::Kind::Float, 1000},
      {"1e-400", Number::Kind::Float, 0},
      {"0.1", Number::Kind::Float, 0.1},
      {"123456789012345678901234567890", Number::Kind::Float, 123456789012345678901234567890.0},
      {"2.2250738585072014e-308", Number::Kind::Float, 2.2250738585072014e-308},
      {"4.9e-324", Number::Kind::Float, 4.9e-324},
      {"1.7976931348623157e308", Number::Kind::Float, 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    Reader r(c.text);
    Number n;
    ASSERT_TRUE(r.read_number(n, "f64")) << c.text << ": " << r.error_message();
    EXPECT_EQ(n.kind, c.kind) << c.text;
    // Compared exactly, with no tolerance, so a double rounded wrongly in its last bit fails.
    EXPECT_EQ(n.as_double(), c.value) << c.text;
  }
  // -0.0 compares equal to 0.0, so the table cannot notice a lost sign; signbit can. No integer
  // kind could hold that sign, hence Float.
  Reader r("-0");
  Number n;
  ASSERT_TRUE(r.read_number(n, "f64"));
  EXPECT_TRUE(std::signbit(n.f));
}

TEST(Reader, EscapesDecode) {
  auto v = parse<std::string>(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\uD83D\uDE00")");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(*v, "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

// Strings are scanned many bytes at a time: a special byte at any place of any length
// is found where it is.
TEST(Reader, SpecialBytesFoundAtEveryPlace) {
  // n counts the places and k is the one taken by the special item, so first, middle and last
  // places are all covered: 820 placements in total.
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::string before(k, 'a'), after(n - k - 1, 'b');
      auto escaped = parse<std::string>("\"" + before + "\\n" + after + "\"");
      ASSERT_TRUE(escaped.ok()) << n << " " << k << ": " << escaped.error().message();
      EXPECT_EQ(*escaped, before + "\n" + after);
      // A two-byte character must come through whole, wherever its bytes fall in the scan.
      auto wide = parse<std::string>("\"" + before + "\xC3\xA9" + after + "\"");
      ASSERT_TRUE(wide.ok()) << n << " " << k << ": " << wide.error().message();
      EXPECT_EQ(*wide, before + "\xC3\xA9" + after);
      // The opening quote is column 1 and the k plain bytes follow, so the control byte stands at
      // k + 2.
      EXPECT_EQ(value_error("\"" + before + "\x01" + after + "\""),
                "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                    std::to_string(k + 2));
      // The inner quote at column k + 2 closes the string, so the byte after it is the stray one.
      // When after is empty, that byte is the final quote.
      EXPECT_EQ(value_error("\"" + before + "\"" + after + "\""),
                "trailing characters at line 1 column " + std::to_string(k + 3));
    }
  }
}

TEST(Reader, SkipsDeepUnknownValuesWithoutLimit) {
  // A million levels inside a skipped value: no recursion, no depth allowance.
  std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  Reader r(deep);
  EXPECT_TRUE(r.skip_value());
  EXPECT_TRUE(r.finish());
  // Still checked for syntax.
  std::string broken = std::string(1000, '[') + "1" + std::string(999, ']') + "}";
  Reader b(broken);
  // The 999 closing brackets leave the outermost array open, and the brace meets it there.
  EXPECT_FALSE(b.skip_value());
  EXPECT_EQ(b.error_message(), "expected `,` or `]`");
}

// The limit allows 127 levels. The 128th opening bracket is refused as soon as it is read, hence
// column 128.
TEST(Reader, DepthAllowanceCountsTheOutermostLevel) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(value_error(nested(127)), "");
  EXPECT_EQ(value_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  const std::string deep = nested(128);
  Reader r(deep);
  // This skip keeps the same limit as reading a value, unlike skip_value, which took a million
  // levels above.
  EXPECT_FALSE(r.skip_value_within_depth());
  EXPECT_EQ(r.error_message(), "recursion limit exceeded");
}

TEST(Reader, ErrorsWithoutPositions) {
  Reader r("[1,]");
  r.without_positions();
  Value v;
  EXPECT_FALSE(Codec<Value>::read(r, v));
  EXPECT_EQ(r.error().message(), "trailing comma");
}

}  // namespace
}  // namespace sk::json
