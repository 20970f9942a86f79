// Exact inputs and outputs the toolkit must reproduce byte for byte.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/record.h"
#include "core/json/value.h"

namespace sk::json {
namespace {

// Declaration order matters here: the writer emits members in this order, and the array form
// `[true,1,2.5,1.5,null]` is read by position, `true` into labs and `null` into deep.
struct Doc {
  bool labs = false;
  std::uint64_t count = 0;
  double ratio = 0;
  float scale = 0;
  Value deep;
  friend bool operator==(const Doc&, const Doc&) = default;
};
// The table is a function-local static, so it is built on the first call and the returned
// reference stays good afterwards. Each field is marked or_default(), which is why `{}` reads as
// "ok".
const Record<Doc>& json_record(const Doc*) {
  static const Record<Doc> r("struct Doc", {
      field<&Doc::labs>("labs").or_default(),
      field<&Doc::count>("count").or_default(),
      field<&Doc::ratio>("ratio").or_default(),
      field<&Doc::scale>("scale").or_default(),
      field<&Doc::deep>("deep").or_default(),
  });
  return r;
}

std::string outcome(std::string_view text) {
  auto v = parse<Doc>(text);
  return v.ok() ? "ok" : v.error().message();
}

// nested(2) gives `[[]]`: the argument is the depth, not the byte count.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(Golden, ReadingErrors) {
  struct Case {
    std::string text;
    std::string_view outcome;
  };
  // Columns count bytes up to the last one examined. In the duplicate case the second `"labs"`
  // fills bytes 14 to 19, hence column 19. In the depth case `{"deep":` takes 8 bytes and the
  // 127th bracket is byte 135.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"labs":true,"labs":true})", "duplicate field `labs` at line 1 column 19"},
      {R"({"ratio":1e400})", "number out of range at line 1 column 14"},
      {R"({"count":100000000000000000000})",
       "invalid type: floating point `1e+20`, expected u64 at line 1 column 30"},
      // The record is the first level: 127 more inside a read member make the 128th.
      {R"({"deep":)" + nested(126) + "}", "ok"},
      {R"({"deep":)" + nested(127) + "}", "recursion limit exceeded at line 1 column 135"},
      {R"({"other":)" + nested(1000000) + "}", "ok"},
      {"{} \n", "ok"},
      {"[true,1,2.5,1.5,null]", "ok"},
      {"{}x", "trailing characters at line 1 column 3"},
  };
  // The cut to 60 bytes keeps the two-million-byte nesting case from flooding a failure message.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text.substr(0, 60);
}

TEST(Golden, TinyNumbersReadAsZero) {
  auto v = parse<Doc>(R"({"ratio":1e-400})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->ratio, 0.0);
}

TEST(Golden, FloatTexts) {
  struct Case {
    double v;
    std::string_view text;
  };
  for (Case c : {Case{1e16, "1e+16"}, {1e15, "1000000000000000.0"}, {0.000001, "1e-6"}, {0.00001, "0.00001"},
                 {24, "24.0"}}) {
    EXPECT_EQ(to_string(c.v), c.text);
  }
  // The float overload must find the shortest text for a float; widened to double first, 0.1f
  // would print as 0.10000000149011612.
  EXPECT_EQ(to_string(0.1f), "0.1");
  EXPECT_EQ(to_string(0.000001f), "0.000001");
}

TEST(Golden, TextsAndFloatsRoundTrip) {
  const std::string text = "say \"hi\"\\\t\xC3\xA9";
  EXPECT_EQ(to_string(text), "\"say \\\"hi\\\"\\\\\\t\xC3\xA9\"");
  EXPECT_EQ(*parse<std::string>(to_string(text)), text);
  // A float that is not finite is written as null, which a float member refuses.
  Doc d;
  // With count at 0 and labs false, the `null` written for ratio ends at byte 36, the column
  // expected below.
  d.ratio = std::numeric_limits<double>::quiet_NaN();
  std::string written = to_string(d);
  EXPECT_NE(written.find(R"("ratio":null)"), std::string::npos);
  EXPECT_EQ(outcome(written), "invalid type: null, expected f64 at line 1 column 36");
  EXPECT_EQ(to_string(-0.0), "-0.0");
  // -0.0 == 0.0 holds, so only the sign bit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(*parse<double>("-0.0")));
}

TEST(Golden, PrettyDocument) {
  Doc d;
  d.labs = true;
  d.ratio = 2;
  // Holds a filled array and an empty object, because the pretty form breaks the first over lines
  // but keeps `{}` on one.
  d.deep = *parse<Value>(R"({"a":[1,2],"b":{}})");
  EXPECT_EQ(to_pretty_string(d),
            "{\n"
            "  \"labs\": true,\n"
            "  \"count\": 0,\n"
            "  \"ratio\": 2.0,\n"
            "  \"scale\": 0.0,\n"
            "  \"deep\": {\n"
            "    \"a\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"b\": {}\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_string(d), R"({"labs":true,"count":0,"ratio":2.0,"scale":0.0,"deep":{"a":[1,2],"b":{}}})");
}

}  // namespace
}  // namespace sk::json
