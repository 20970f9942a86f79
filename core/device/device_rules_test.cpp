#include "core/device/device_rules.h"

#include <gtest/gtest.h>

namespace sk::device {
namespace {

TEST(DeviceRules, Platform) {
  EXPECT_EQ(clean_platform("  Tab_9 (Pro)!  "), "Tab9 Pro");
  EXPECT_EQ(clean_platform("\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9"), "ncd");
  EXPECT_EQ(clean_platform("!!!"), std::nullopt);
  EXPECT_EQ(clean_platform("   "), std::nullopt);
  EXPECT_EQ(clean_platform("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(clean_platform("    ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKL");  // leading blanks count
}

TEST(DeviceRules, Scale) {
  EXPECT_EQ(clamp_scale(100), 8.0f);
  EXPECT_EQ(clamp_scale(0.1), 0.25f);
  EXPECT_EQ(clamp_scale(0), 1.0f);
  EXPECT_EQ(clamp_scale(-2), 1.0f);
  EXPECT_EQ(clamp_scale(1e50), 1.0f);
  EXPECT_EQ(clamp_scale(2), 2.0f);
  EXPECT_EQ(clamp_scale(1.25), 1.25f);
}

TEST(DeviceRules, RectAndAddresses) {
  EXPECT_EQ(clamp_rect(2000000, -2000000, -5, 100000), (RawRect{1048576, -1048576, 0, 65536}));
  EXPECT_EQ(format_mac({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(parse_ipv4("192.168.1.255"), (std::array<std::uint8_t, 4>{192, 168, 1, 255}));
  for (const char* bad : {"192.168.1.256", "192.168.001.255", " 1.2.3.4", "1.2.3", "1.2.3.4.5", ""})
    EXPECT_EQ(parse_ipv4(bad), std::nullopt) << bad;
  EXPECT_EQ(format_ipv4({10, 0, 0, 1}), "10.0.0.1");
}

}  // namespace
}  // namespace sk::device
