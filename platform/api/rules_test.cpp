#include "platform/api/rules.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

TEST(Rules, RoundsHalvesAwayFromZeroAndSaturates) {
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {1.5, 2},
      {-1.5, -2},
      {2.4999, 2},
      {std::nan(""), 0},
      {1e12, 2147483647},
      {-1e12, -2147483648},
      {std::numeric_limits<double>::infinity(), 2147483647},
      {-std::numeric_limits<double>::infinity(), -2147483648},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_i32(c.in), c.out) << c.in;
}

TEST(Rules, ScaleFromDpi) {
  const struct {
    std::int64_t dpi;
    std::optional<std::uint32_t> scale;
  } cases[] = {{96, 100}, {120, 125}, {144, 150}, {48, 50},          {960, 1000},
               {47, std::nullopt}, {961, std::nullopt}, {0, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(scale_from_dpi(c.dpi), c.scale) << c.dpi;
}

TEST(Rules, PhysicalSizeOnlyFromKnownRawDpi) {
  EXPECT_EQ(size_from_raw_dpi(1920, 1080, 96, 96), std::nullopt);
  EXPECT_EQ(size_from_raw_dpi(1920, 1080, 96, 110), std::nullopt);
  EXPECT_EQ(size_from_raw_dpi(1920, 1080, 39, 110), std::nullopt);
  EXPECT_EQ(size_from_raw_dpi(1920, 1080, 110, 1201), std::nullopt);
  EXPECT_EQ(size_from_raw_dpi(1920, 1080, 110, 110), (SizeMm{443, 249}));
  EXPECT_EQ(size_from_raw_dpi(65536, 10, 40, 40), (SizeMm{41615, 6}));
  EXPECT_EQ(size_from_raw_dpi(2000000, 10, 40, 40), (SizeMm{65535, 6}));
}

TEST(Rules, MonitorNameFallsBackToItsPosition) {
  EXPECT_EQ(monitor_name("", 0), "Display 1");
  EXPECT_EQ(monitor_name("", 2), "Display 3");
  EXPECT_EQ(monitor_name("HDMI-1", 0), "HDMI-1");
}

TEST(Rules, NearestMonitor) {
  const std::vector<RawRect> rects = {{0, 0, 100, 100}, {100, 0, 100, 100}};
  EXPECT_EQ(nearest_monitor(rects, 50, 50), 0u);
  EXPECT_EQ(nearest_monitor(rects, 150, 50), 1u);
  EXPECT_EQ(nearest_monitor(rects, 500, -20), 1u);
  EXPECT_EQ(nearest_monitor({}, 0, 0), std::nullopt);
  EXPECT_TRUE(on_some_monitor(rects, 199, 99));
  EXPECT_FALSE(on_some_monitor(rects, 200, 0));
  EXPECT_FALSE(on_some_monitor(rects, 0, -1));
}

}  // namespace
}  // namespace sk::platform
