#include "platform/edid/edid.h"

#include <gtest/gtest.h>

#include <numeric>

namespace sk::edid {
namespace {

TEST(EdidIdentity, ComesFromTheKeysHash) {
  const Identity empty = identity_from_key("");
  EXPECT_EQ(empty.serial, 0x811C9DC5u);
  EXPECT_EQ(empty.product_code, 0x1CD9);
  EXPECT_EQ(empty.serial_text, "811C9DC5");
  EXPECT_EQ(identity_from_key("a").serial_text, "E40C292C");
}

TEST(EdidDisplayName, ShortPrintableFormOfTheName) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"Office PC \xC2\xB7 Skerrivale", "Office PC"},
      {"A very long computer name \xC2\xB7 Skerrivale 2", "A very long 2"},
      {"M\xC3\xB6rk\xC3\xB6 \xC2\xB7 Skerrivale", "Mrk"},
      {"Plain name here and more   ", "Plain name he"},
      {"  spaced  ", "spaced"},
      {"x \xC2\xB7 Skerrivale 1234567890123", "1234567890123"},
  };
  for (const Case& c : cases) EXPECT_EQ(edid_display_name(c.name), c.want) << c.name;
  // 2 KiB of control characters: nothing printable is left.
  EXPECT_EQ(edid_display_name(std::string(2048, '\x01')), "");
}

TEST(BuildEdid, LaysOutTheBlock) {
  const Block b = build_edid("Office PC \xC2\xB7 Skerrivale", "k", 1920, 1080, 600, 340);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(b[8], 0x4D);  // "SKR"
  EXPECT_EQ(b[9], 0x72);
  EXPECT_EQ(b[21], 60);
  EXPECT_EQ(b[22], 34);
  EXPECT_EQ(b[54], 0x90);
  EXPECT_EQ(b[55], 0x33);
  EXPECT_EQ((std::array<int, 3>{b[56], b[57], b[58]}), (std::array<int, 3>{0x80, 0x50, 0x70}));
  EXPECT_EQ((std::array<int, 3>{b[59], b[60], b[61]}), (std::array<int, 3>{0x38, 0x14, 0x40}));
  EXPECT_EQ((std::array<int, 3>{b[66], b[67], b[68]}), (std::array<int, 3>{0x58, 0x54, 0x21}));
  EXPECT_EQ(std::string(b.begin() + 77, b.begin() + 90), "Office PC\n   ");
  EXPECT_EQ(b[111], 0xFF);

  const Block wide = build_edid("w", "", 5000, 0, 4, 2600);
  EXPECT_EQ(wide[56] | ((wide[58] >> 4) << 8), 4095);
  EXPECT_EQ(wide[59] | ((wide[61] >> 4) << 8), 1);
  EXPECT_EQ(wide[21], 1);
  EXPECT_EQ(wide[22], 255);
  for (const Block& x : {b, wide, build_edid("", "", 0, 0, 0, 0), build_edid("z", "q", 65535, 65535, 65535, 65535)})
    EXPECT_EQ(std::accumulate(x.begin(), x.end(), 0u) % 256, 0u);
}

}  // namespace
}  // namespace sk::edid
