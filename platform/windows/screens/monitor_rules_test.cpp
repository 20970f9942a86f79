#include "platform/windows/screens/monitor_rules.h"

#include <gtest/gtest.h>

namespace sk::windows {
namespace {

TEST(MonitorRules, NamesLoseTheDevicePrefixAndEmptyOnesAreNumbered) {
  EXPECT_EQ(monitor_name("\\\\.\\DISPLAY1", 0), "DISPLAY1");
  EXPECT_EQ(monitor_name("\\\\.\\", 2), "Display 3");
  EXPECT_EQ(monitor_name("", 0), "Display 1");
  EXPECT_EQ(monitor_name("Odd", 0), "Odd");
}

TEST(MonitorRules, PhysicalSizeOnlyFromARawDpiThatMeansSomething) {
  struct Case {
    std::int32_t w, h;
    std::uint32_t dx, dy;
    std::optional<SizeMm> want;
  };
  const Case cases[] = {
      {1920, 1080, 96, 96, std::nullopt},     // 96 means unknown
      {1920, 1080, 96, 120, std::nullopt},    // either axis
      {1920, 1080, 39, 120, std::nullopt},    // below the range
      {1920, 1080, 1201, 120, std::nullopt},  // above it
      {1920, 1080, 120, 120, SizeMm{406, 229}},
      {3840, 2160, 40, 1200, SizeMm{2438, 46}},
      {2000000, 10, 40, 40, SizeMm{65535, 6}},  // held at the field's top
      {-5, 10, 40, 40, SizeMm{0, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(physical_size_mm(c.w, c.h, c.dx, c.dy), c.want) << c.w << "x" << c.h << " at " << c.dx << "," << c.dy;
  }
}

}  // namespace
}  // namespace sk::windows
