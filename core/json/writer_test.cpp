/*
 * Compares the JSON text of the number formatters and the Writer with exact expected strings, and
 * reads numbers and strings back through the parser. Numbers are tried as fixed cases first, then
 * as 40000 generated values held against to_chars. Strings cover escapes and broken UTF-8, as
 * values and as member names. The layout tests make nested begin, key, value and end calls in
 * document order, because the text grows in the caller's string with each call.
 */
#include "core/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/codec.h"

namespace sk::json {
namespace {

// The returned count sets the length, so buf needs no terminator; 40 bytes exceed the 32 the
// formatter may write.
std::string f64(double v) {
  char buf[40];
  return std::string(buf, format_f64(v, buf));
}
std::string f32(float v) {
  char buf[40];
  return std::string(buf, format_f32(v, buf));
}

TEST(Writer, DoubleForms) {
  struct Case {
    double v;
    std::string_view text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Plain notation reaches up to 1e15 and down to 0.00001; 1e16 and 0.000001 already take an
  // exponent. 9007199254740993 is 2^53 + 1, which no double holds, so the literal is already
  // ...992 before formatting.
  const Case cases[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},         {1.0, "1.0"},
      {24.0, "24.0"},        {1.5, "1.5"},           {-2.0, "-2.0"},
      {0.25, "0.25"},        {0.1, "0.1"},           {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},       {1.5e20, "1.5e+20"},    {123456.789, "123456.789"},
      {0.00001, "0.00001"},  {0.000001, "1e-6"},     {1.25e-7, "1.25e-7"},
      {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"}, {inf, "null"},         {-inf, "null"},
      {9007199254740993.0, "9007199254740992.0"},   {0.30000000000000004, "0.30000000000000004"},
  };
  for (const Case& c : cases) EXPECT_EQ(f64(c.v), c.text) << c.text;
}

TEST(Writer, FloatFormsUseTheirOwnWidth) {
  struct Case {
    float v;
    std::string_view text;
  };
  // The switch points differ from those for double: 0.000001f stays plain, while 1e13f already
  // takes an exponent.
  const Case cases[] = {
      {0.1f, "0.1"},           {1.0f, "1.0"},        {0.000001f, "0.000001"}, {0.0000001f, "1e-7"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},  {16777216.0f, "16777216.0"},
      {-0.0f, "-0.0"},         {3.4028235e38f, "3.4028235e+38"}, {std::nanf(""), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
}

TEST(Writer, FloatsReadBackExactly) {
  for (double v : {0.1, 1e16, 1e-6, 2.5e-300, 123456789.125, -7.0, 1e300, 4.9e-324}) {
    auto back = parse<double>(f64(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
  }
  for (float v : {0.1f, 1e-6f, 3.4028235e38f, 1.17549435e-38f, 7.0f}) {
    auto back = parse<float>(f32(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
  }
}

// Narrowing to a float is defined past its range: rounds to nearest, then infinity.
TEST(Writer, FloatNarrowingBeyondRange) {
  const float inf = std::numeric_limits<float>::infinity();
  // The largest float is about 3.40282347e38 and the next step would be 2^128, so rounding turns
  // halfway, near 3.40282357e38: 3.40282356e38 falls back to the largest float, 3.4028236e38
  // becomes infinity.
  const struct {
    const char* text;
    float v;
  } cases[] = {{"1e39", inf},           {"-1e39", -inf},         {"1e300", inf},
               {"3.4028235e38", 3.4028235e38f}, {"3.40282356e38", 3.4028235e38f}, {"3.4028236e38", inf},
               {"1e-50", 0.0f},         {"-1e-50", -0.0f}};
  for (const auto& c : cases) {
    auto back = parse<float>(c.text);
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.v) << c.text;
    // 0.0f and -0.0f compare equal, so the sign of zero needs its own check.
    EXPECT_EQ(std::signbit(*back), std::signbit(c.v)) << c.text;
  }
  EXPECT_TRUE(std::isnan(narrow_to_float(std::nan(""))));
}

// The digits written are those of to_chars' shortest form, for values with few
// decimals (a path of their own) and for any bit pattern.
TEST(Writer, DigitsAreTheShortest) {
  // Keeps the significant digits alone: sign, point, exponent and outer zeros go, so "1500.0" and
  // "1.5e+03" both give "15". Text with no other digit than 0 gives "0".
  auto digits_of = [](std::string_view text) {
    std::string d;
    std::size_t end = text.find_first_of("eE");
    for (char c : text.substr(0, end)) {
      if (c >= '0' && c <= '9') d += c;
    }
    std::size_t a = d.find_first_not_of('0'), b = d.find_last_not_of('0');
    return a == std::string::npos ? std::string("0") : d.substr(a, b - a + 1);
  };
  // The xorshift state must start nonzero, since zero would only ever yield zero.
  std::uint64_t x = 0x123456789abcdefull;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 40000; ++i) {
    double d;
    float f;
    switch (i % 4) {
      case 0: d = static_cast<double>(next() % 100000000) / std::pow(10.0, static_cast<double>(next() % 6)); break;
      case 1: d = static_cast<double>(static_cast<std::int64_t>(next() % (1ull << 51)) - (1ll << 50)) / 1000.0; break;
      case 2: d = static_cast<double>(next() % 10000) / 8.0; break;
      default: {
        std::uint64_t bits = next();
        std::memcpy(&d, &bits, 8);
        if (!std::isfinite(d)) d = 1.0;
      }
    }
    // Four of each eight rounds narrow d, one from each kind above; the other four take hundredths
    // below 10000, short decimals at float width.
    f = i % 8 < 4 ? static_cast<float>(d) : static_cast<float>(next() % 1000000) / 100.0f;
    char ref[64];
    auto r = std::to_chars(ref, ref + 64, d, std::chars_format::scientific);
    std::string mine = f64(d);
    ASSERT_EQ(digits_of(mine), digits_of(std::string_view(ref, r.ptr - ref))) << mine;
    // The digit comparison ignores sign and exponent, so a misplaced point shows up only here.
    ASSERT_EQ(*parse<double>(mine), d) << mine;
    if (std::isfinite(f)) {
      r = std::to_chars(ref, ref + 64, f, std::chars_format::scientific);
      std::string mine32 = f32(f);
      ASSERT_EQ(digits_of(mine32), digits_of(std::string_view(ref, r.ptr - ref))) << mine32;
      ASSERT_EQ(*parse<float>(mine32), f) << mine32;
    }
  }
}

TEST(Writer, StringEscapes) {
  std::string out;
  append_quoted(out, std::string("q\"b\\s/t\tn\nr\rf\fb\b\x01\x1f\x7f\xC3\xA9", 21));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/t\\tn\\nr\\rf\\fb\\b\\u0001\\u001f\x7f\xC3\xA9\"");
}

TEST(Writer, IllFormedUtf8BecomesReplacementCharacters) {
  // Each ill-formed sequence is one U+FFFD; what is written always reads back.
  const std::string_view fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string want;
  };
  // The first literal is split because b is a hex digit and would join \xFF. An encoded surrogate
  // (ED A0 80) gives three replacements, one a byte, while the cut-off E2 82 gives one and leaves
  // the quote after it to be escaped.
  const Case cases[] = {
      {"a\xFF" "b", "\"a" + std::string(fffd) + "b\""},
      {"\xC3", "\"" + std::string(fffd) + "\""},
      {"\xED\xA0\x80\xF0\x9F\x98\x80", "\"" + std::string(fffd) + std::string(fffd) + std::string(fffd) + "\xF0\x9F\x98\x80\""},
      {"\xE2\x82\"", "\"" + std::string(fffd) + "\\\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    Writer w(out);
    w.string(c.in);
    EXPECT_EQ(out, c.want);
    std::string key;
    Writer k(key);
    k.begin_object();
    k.key(c.in);
    EXPECT_EQ(key, "{" + c.want + ":");
    Reader r(out);
    std::string back;
    EXPECT_TRUE(r.read_string(back) && r.finish()) << out;
  }
}

TEST(Writer, CompactHasNoWhiteSpace) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(1);
  w.i64(-2);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.key("b");
  w.null();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[1,-2,{},[]],"b":null})");
}

TEST(Writer, PrettyLayout) {
  std::string out;
  Writer w(out, Writer::Style::Pretty);
  w.begin_object();
  w.key("name");
  w.string("x");
  w.key("size_mm");
  w.begin_array();
  w.u64(300);
  w.u64(200);
  w.end_array();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  w.end_array();
  w.key("nested");
  w.begin_object();
  w.key("a");
  w.boolean(true);
  w.key("b");
  w.f64(1.0);
  w.end_object();
  w.end_object();
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"size_mm\": [\n"
            "    300,\n"
            "    200\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"list\": [],\n"
            "  \"nested\": {\n"
            "    \"a\": true,\n"
            "    \"b\": 1.0\n"
            "  }\n"
            "}");
}

// Seventy levels pass both limits of the Writer: the 32 levels held inline, and the 96 spaces of
// indentation written in one piece, since the innermost elements need 140.
TEST(Writer, DeepPrettyIndentation) {
  std::string out;
  Writer w(out, Writer::Style::Pretty);
  for (int i = 0; i < 70; ++i) w.begin_array();
  w.u64(1);
  w.u64(2);
  for (int i = 0; i < 70; ++i) w.end_array();
  std::string want;
  // Each bracket is followed by the indentation of its first element, so the last round leaves 140
  // spaces before the 1.
  for (int i = 0; i < 70; ++i) want += "[\n" + std::string(2 * (i + 1), ' ');
  want += "1,\n" + std::string(140, ' ') + "2";
  for (int i = 69; i >= 0; --i) want += "\n" + std::string(2 * i, ' ') + "]";
  EXPECT_EQ(out, want);
}

TEST(Writer, IntegerExtremes) {
  EXPECT_EQ(to_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_string(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  // This value has no positive counterpart in its own type, so negating it there would overflow.
  EXPECT_EQ(to_string(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace sk::json
