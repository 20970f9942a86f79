/*
 * Checks the name tables in both directions, with the codes written out as numbers so that a
 * shifted table shows up.
 */
#include "core/config/keys/keys.h"

#include <gtest/gtest.h>

namespace sk {
namespace {

TEST(KeyNames, LookupCases) {
  struct Case {
    std::string_view name;
    int code;
  };
  // Code 127 is Unknown, the expected answer for wrong case, stray spaces and names just outside
  // the table. "MediaTrackPreviouss" has 19 characters, one more than the longest name, so it is
  // turned away before the index is used.
  const Case cases[] = {
      {"KeyA", 0},       {"Fn", 65},        {"F20", 85},       {"MediaTrackPrevious", 125},
      {"MediaStop", 126}, {"ShiftLeft", 56}, {"End", 89},      {"Unknown", 127},
      {"keya", 127},     {"KEYA", 127},     {" KeyA", 127},    {"KeyA ", 127},
      {"", 127},         {"F21", 127},      {"F24", 127},      {"F0", 127},
      {"Lang3", 127},    {"Digit", 127},    {"Numpad", 127},   {"MediaTrackPreviouss", 127},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(protocol::key_variant_id(c.name)), c.code) << c.name;
}

TEST(KeyNames, EveryCodeRoundTrips) {
  // Includes 127, whose name comes back as Unknown through the fallback rather than a match.
  for (int code = 0; code < kKeyCount; ++code) {
    const Key key = static_cast<Key>(code);
    EXPECT_EQ(protocol::key_variant_id(key_name(key)), key) << code;
  }
  EXPECT_EQ(key_from_code(200), Key::Unknown);
}

TEST(KeyNames, ModifiersAreContiguous) {
  EXPECT_EQ(key_name(kFirstModifierKey), "ShiftLeft");
  EXPECT_EQ(key_name(kLastModifierKey), "MetaRight");
  EXPECT_TRUE(is_modifier_key(Key::ControlRight));
  // CapsLock (55) and ContextMenu (64) are the direct neighbours of the modifier range 56 to 63,
  // so they test both of its ends.
  EXPECT_FALSE(is_modifier_key(Key::CapsLock));
  EXPECT_FALSE(is_modifier_key(Key::ContextMenu));
}

TEST(ButtonNames, LookupAndRoundTrip) {
  EXPECT_EQ(protocol::mouse_button_variant_id("Forward"), MouseButton::Forward);
  EXPECT_EQ(protocol::mouse_button_variant_id("left"), MouseButton::Unknown);
  EXPECT_EQ(protocol::mouse_button_variant_id("Unknown"), MouseButton::Unknown);
  EXPECT_EQ(protocol::mouse_button_variant_id("Side"), MouseButton::Unknown);
  for (int code = 0; code < kMouseButtonCount; ++code) {
    const auto b = static_cast<MouseButton>(code);
    EXPECT_EQ(protocol::mouse_button_variant_id(mouse_button_name(b)), b);
  }
}

}  // namespace
}  // namespace sk
