/*
 * Pins the time and capitalisation texts at their limits, using a fixed "now" and a fixed time
 * zone so that the results don't depend on the machine.
 */
#include "app/ui/texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/ui/test_env.h"

namespace sk::ui {
namespace {

TEST(Texts, Ago) {
  const std::uint64_t now = 1'000'000'000'000;
  // The cases sit on both sides of each change of unit.
  struct Case {
    std::uint64_t ago;
    const char* text;
  } cases[] = {
      {89'999, "just now"},          {90'000, "1 minute ago"},      {89 * 60'000, "89 minutes ago"},
      {90 * 60'000, "1 hour ago"},   {47 * 3'600'000, "47 hours ago"}, {48 * 3'600'000, "2 days ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_ago(now - c.ago, now), c.text) << c.ago;
  EXPECT_EQ(format_ago(now + 5'000'000, now), "just now") << "the future";
  EXPECT_EQ(format_ago(0, 0), "just now");
}

TEST(Texts, ClockTimeInTheLocalZone) {
  const char* old = std::getenv("TZ");
  // Copied because changing the variable may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  testing::set_env("TZ", "UTC");
  testing::reread_time_zone();
  // 25,500 seconds is 7 hours 5 minutes; the extra 999 ms must not round up.
  EXPECT_EQ(format_date_time((7 * 3600 + 5 * 60) * 1000ull + 999), "07:05");
  EXPECT_EQ(format_date_time(UINT64_MAX), "later");
  // Null removes the variable again if it wasn't set before, so later tests see the original zone.
  testing::set_env("TZ", old ? saved.c_str() : nullptr);
  testing::reread_time_zone();
}

TEST(Texts, CapitalFirst) {
  EXPECT_EQ(capitalize_first("another computer"), "Another computer");
  EXPECT_EQ(capitalize_first("\u00e9t\u00e9"), "\u00c9t\u00e9");
  EXPECT_EQ(capitalize_first("\u00df"), "SS");
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(plural(1), "");
  EXPECT_EQ(plural(0), "s");
}

}  // namespace
}  // namespace sk::ui
