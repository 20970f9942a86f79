#include "core/base/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sk {
namespace {

TEST(ParseDouble, TakesDecimalNumbersOnly) {
  struct Case {
    std::string in;
    std::optional<double> out;
  };
  const Case cases[] = {
      {"250", 250.0},
      {"-3", -3.0},
      {"1e2", 100.0},
      {"+4.5", 4.5},
      {"1.", 1.0},
      {".5", 0.5},
      {"1.e1", 10.0},
      {"2.5E-1", 0.25},
      {"007", 7.0},
      {"1e+3", 1000.0},
      {"0.1", 0.1},
      {"", std::nullopt},
      {" 250", std::nullopt},
      {"250 ", std::nullopt},
      {"abc", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
      {"-.", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1,5", std::nullopt},
      {"infinit", std::nullopt},
      {"inf(1)", std::nullopt},
      {"nan(1)", std::nullopt},
      {"nan1", std::nullopt},
      {"1d", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_double(c.in), c.out) << '"' << c.in << '"';
}

TEST(ParseDouble, InfinityAndNanInAnyCaseAndPastTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string in;
    double out;
  };
  const Case cases[] = {
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e99999999999999999999", inf},
      {"0.0001e313", inf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"1000e-323", 1e-320},  // a subnormal is a value, not out of range
      {"0e99999999999999999999", 0.0},
      {"10e-325", 0.0},
  };
  for (const Case& c : cases) {
    auto v = parse_double(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(*v, c.out) << c.in;
    EXPECT_EQ(std::signbit(*v), std::signbit(c.out)) << c.in;
  }
  for (const char* s : {"nan", "NaN", "-nan", "+NAN"}) {
    auto v = parse_double(s);
    ASSERT_TRUE(v) << s;
    EXPECT_TRUE(std::isnan(*v)) << s;
  }
}

}  // namespace
}  // namespace sk
