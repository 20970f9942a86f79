#include "core/json/writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/json/codec.h"

namespace sk::json {
namespace {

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

TEST(Writer, StringEscapes) {
  std::string out;
  append_quoted(out, std::string("q\"b\\s/t\tn\nr\rf\fb\b\x01\x1f\x7f\xC3\xA9", 21));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/t\\tn\\nr\\rf\\fb\\b\\u0001\\u001f\x7f\xC3\xA9\"");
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

TEST(Writer, IntegerExtremes) {
  EXPECT_EQ(to_string(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_string(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(to_string(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace sk::json
