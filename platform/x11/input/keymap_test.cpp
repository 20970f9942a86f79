#include "platform/x11/input/keymap.h"

#include <set>

#include <gtest/gtest.h>

namespace sk::x11 {
namespace {

TEST(Keymap, EvdevCodes) {
  const struct {
    std::uint16_t code;
    Key key;
  } cases[] = {{30, Key::KeyA},        {16, Key::KeyQ},         {11, Key::Digit0},
               {2, Key::Digit1},       {28, Key::Enter},        {97, Key::ControlRight},
               {100, Key::AltRight},   {125, Key::MetaLeft},    {126, Key::MetaRight},
               {127, Key::ContextMenu}, {119, Key::Pause},      {99, Key::PrintScreen},
               {183, Key::F13},        {190, Key::F20},         {87, Key::F11},
               {96, Key::NumpadEnter}, {98, Key::NumpadDivide}, {121, Key::NumpadComma},
               {89, Key::IntlRo},      {124, Key::IntlYen},     {86, Key::IntlBackslash},
               {122, Key::Lang1},      {123, Key::Lang2},       {165, Key::MediaTrackPrevious}};
  for (const auto& c : cases) {
    EXPECT_EQ(key_from_evdev(c.code), c.key) << c.code;
    EXPECT_EQ(evdev_from_key(c.key), c.code) << key_name(c.key);
    EXPECT_EQ(key_from_keycode(c.code + 8), c.key);
  }
}

TEST(Keymap, EveryKeyButFnHasOneCode) {
  std::set<std::uint16_t> codes;
  for (int i = 0; i < kKeyCount; ++i) {
    const Key k = static_cast<Key>(i);
    const auto code = evdev_from_key(k);
    if (k == Key::Fn || k == Key::Unknown) {
      EXPECT_FALSE(code) << key_name(k);
      continue;
    }
    ASSERT_TRUE(code) << key_name(k);
    EXPECT_TRUE(codes.insert(*code).second) << key_name(k);
    EXPECT_EQ(key_from_evdev(*code), k);
  }
}

TEST(Keymap, CodesWithoutKeys) {
  for (int keycode : {-1, 0, 7, 8 + 84, 8 + 255, 256, 1000}) EXPECT_FALSE(key_from_keycode(keycode)) << keycode;
}

}  // namespace
}  // namespace sk::x11
