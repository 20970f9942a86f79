#include "platform/x11/inject_core.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/x11/keymap.h"

namespace sk::x11 {
namespace {

int kc(Key k) { return *keycode_from_key(k); }
XAction key_act(Key k, bool down) { return {XAction::KeyCode, kc(k), 0, down}; }
XAction button(int b, bool down) { return {XAction::Button, b, 0, down}; }

struct InjectCoreTest : ::testing::Test {
  std::vector<XAction> apply(InjectEvent e) { return core.apply(e, keyboard); }

  InjectCore core;
  std::string layout_makes = "q";  // what the KeyQ key types here
  LockState locks;
  LocalKeyboard keyboard{
      [this](int keycode, bool) -> std::optional<std::string> {
        if (keycode == kc(Key::KeyQ)) return layout_makes;
        return std::nullopt;
      },
      [this] { return locks; }};
};

TEST_F(InjectCoreTest, RelativeMotionKeepsItsFractions) {
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{0.4, 0}}).empty());
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{0.4, 0}}).empty());
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{0.4, 0}}), (std::vector<XAction>{{XAction::MoveBy, 1, 0}}));
  EXPECT_NEAR(core.book().move_rest_x, 0.2, 1e-9);
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{-2.5, 3.9}}), (std::vector<XAction>{{XAction::MoveBy, -2, 3}}));
}

TEST_F(InjectCoreTest, BadMotionIsDroppedOrHeld) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(apply({InjectEvent::MouseMove{nan, 5}}).empty());
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{nan, 1}}).empty());
  EXPECT_TRUE(apply({InjectEvent::MouseRelMove{inf, 1}}).empty());
  EXPECT_EQ(apply({InjectEvent::MouseMove{1e12, -inf}}),
            (std::vector<XAction>{{XAction::MoveTo, 2147483647, -2147483648}}));
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{1e300, 0}}),
            (std::vector<XAction>{{XAction::MoveBy, 2147483647, 0}}));
  // Nothing of the bad events stays behind for the next one.
  EXPECT_EQ(apply({InjectEvent::MouseRelMove{1, 1}}), (std::vector<XAction>{{XAction::MoveBy, 1, 1}}));
  EXPECT_EQ(apply({InjectEvent::MouseMove{10.5, -0.5}}), (std::vector<XAction>{{XAction::MoveTo, 11, -1}}));
}

TEST_F(InjectCoreTest, WheelNotches) {
  EXPECT_EQ(apply({InjectEvent::MouseWheel{0, 1}}), (std::vector<XAction>{button(4, true), button(4, false)}));
  // Vertical first, then horizontal.
  EXPECT_EQ(apply({InjectEvent::MouseWheel{1, -1}}),
            (std::vector<XAction>{button(5, true), button(5, false), button(7, true), button(7, false)}));
  EXPECT_TRUE(apply({InjectEvent::MouseWheel{-0.5f, 0.5f}}).empty());
  EXPECT_EQ(apply({InjectEvent::MouseWheel{-0.5f, 0.5f}}),
            (std::vector<XAction>{button(4, true), button(4, false), button(6, true), button(6, false)}));
  EXPECT_TRUE(apply({InjectEvent::MouseWheel{std::nanf(""), 1}}).empty());
  EXPECT_EQ(apply({InjectEvent::MouseWheel{0, 1e30f}}).size(), 2u * InjectCore::kMaxNotches);
  EXPECT_TRUE(std::isfinite(core.book().wheel_rest_y));
  EXPECT_TRUE(apply({InjectEvent::MouseWheel{0, 0}}).empty());
}

TEST_F(InjectCoreTest, Buttons) {
  const struct {
    MouseButton b;
    int x;
  } cases[] = {{MouseButton::Left, 1}, {MouseButton::Middle, 2}, {MouseButton::Right, 3},
               {MouseButton::Back, 8}, {MouseButton::Forward, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(apply({InjectEvent::MouseButton{c.b, true}}), (std::vector<XAction>{button(c.x, true)}));
    EXPECT_EQ(core.book().held_buttons.count(c.b), 1u);
    EXPECT_EQ(apply({InjectEvent::MouseButton{c.b, false}}), (std::vector<XAction>{button(c.x, false)}));
    EXPECT_EQ(core.book().held_buttons.count(c.b), 0u);
  }
  EXPECT_TRUE(apply({InjectEvent::MouseButton{MouseButton::Unknown, true}}).empty());
  EXPECT_TRUE(core.book().held_buttons.empty());
}

TEST_F(InjectCoreTest, KeyTypedByItsKeyWhenTheLayoutAgrees) {
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyQ, true, "q"}}), (std::vector<XAction>{key_act(Key::KeyQ, true)}));
  EXPECT_EQ(core.book().held_keys.count(Key::KeyQ), 1u);
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyQ, false, std::nullopt}}), (std::vector<XAction>{key_act(Key::KeyQ, false)}));
  EXPECT_TRUE(core.book().held_keys.empty());
}

TEST_F(InjectCoreTest, KeyTypedAsTextWhenTheLayoutDiffers) {
  layout_makes = "a";
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyQ, true, "q\u00e9"}}),
            (std::vector<XAction>{{XAction::TypeChar, 0, 0, false, U'q'},
                                  {XAction::TypeChar, 0, 0, false, U'\u00e9'}}));
  EXPECT_TRUE(core.book().held_keys.empty());
  EXPECT_TRUE(apply({InjectEvent::Key{Key::KeyQ, false, std::nullopt}}).empty());
  EXPECT_TRUE(core.book().text_keys.empty());
}

TEST_F(InjectCoreTest, KeysWithoutAKeyAndStrayReleases) {
  EXPECT_TRUE(apply({InjectEvent::Key{Key::Fn, true, std::nullopt}}).empty());
  EXPECT_TRUE(apply({InjectEvent::Key{Key::Unknown, true, "x"}}).empty());
  EXPECT_TRUE(core.book().held_keys.empty());
  // A release of a key never pressed here is still sent.
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyB, false, std::nullopt}}), (std::vector<XAction>{key_act(Key::KeyB, false)}));
  // A repeated down is sent again and leaves the book as it was.
  apply({InjectEvent::Key{Key::KeyB, true, std::nullopt}});
  EXPECT_EQ(apply({InjectEvent::Key{Key::KeyB, true, std::nullopt}}), (std::vector<XAction>{key_act(Key::KeyB, true)}));
  EXPECT_EQ(core.book().held_keys, (std::set<Key>{Key::KeyB}));
}

TEST_F(InjectCoreTest, ReleaseAllLetsGoOfKeysThenButtons) {
  apply({InjectEvent::Key{Key::ControlLeft, true, std::nullopt}});
  apply({InjectEvent::MouseButton{MouseButton::Left, true}});
  layout_makes = "a";
  apply({InjectEvent::Key{Key::KeyQ, true, "q"}});
  EXPECT_EQ(apply({InjectEvent::ReleaseAll{}}),
            (std::vector<XAction>{key_act(Key::ControlLeft, false), button(1, false)}));
  EXPECT_TRUE(core.book().held_keys.empty());
  EXPECT_TRUE(core.book().held_buttons.empty());
  EXPECT_TRUE(core.book().text_keys.empty());
  EXPECT_TRUE(apply({InjectEvent::ReleaseAll{}}).empty());
}

TEST_F(InjectCoreTest, SyncLocksAndShowApps) {
  locks = {false, true};
  EXPECT_EQ(apply({InjectEvent::SyncLocks{{true, std::nullopt}}}),
            (std::vector<XAction>{key_act(Key::CapsLock, true), key_act(Key::CapsLock, false)}));
  EXPECT_TRUE(apply({InjectEvent::SyncLocks{{false, true}}}).empty());
  EXPECT_EQ(apply({InjectEvent::SyncLocks{{std::nullopt, false}}}),
            (std::vector<XAction>{key_act(Key::NumLock, true), key_act(Key::NumLock, false)}));
  EXPECT_EQ(apply({InjectEvent::ShowApps{}}),
            (std::vector<XAction>{key_act(Key::MetaLeft, true), key_act(Key::MetaLeft, false)}));
  EXPECT_TRUE(core.book().held_keys.empty());
  EXPECT_TRUE(apply({InjectEvent::RaiseWindow{42}}).empty());
}

}  // namespace
}  // namespace sk::x11
