#include "core/base/error.h"

#include <gtest/gtest.h>

namespace sk {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return Error::format("{} is not positive", v);
  return v;
}

Result<int> doubled(int v) {
  SK_TRY(int x, parse_positive(v));
  return x * 2;
}

TEST(Error, ChainPrintsEveryMessage) {
  Error e = Error("access denied").wrap("reading config.json").wrap("loading the settings");
  EXPECT_EQ(e.to_string(), "loading the settings: reading config.json: access denied");
  EXPECT_EQ(e.root().message(), "access denied");
  EXPECT_EQ(fmt::format("{}", e), e.to_string());
}

TEST(Result, CarriesValueOrError) {
  EXPECT_EQ(*doubled(4), 8);
  auto bad = doubled(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "-1 is not positive");
  EXPECT_EQ(bad.value_or(7), 7);

  Result<void> ok;
  EXPECT_TRUE(ok);
  Result<void> failed = Error("x");
  Result<void> copy = failed;
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.error().message(), "x");
}

}  // namespace
}  // namespace sk
