#include "platform/x11/hook_core.h"

#include <gtest/gtest.h>

#include "platform/x11/keymap.h"

namespace sk::x11 {
namespace {

struct HookCoreTest : ::testing::Test {
  HookCoreTest() {
    slots.input.set([this](const CapturedInput& in) {
      seen.push_back(in);
      return answer(in);
    });
    core.set_monitors({{0, 0, 100, 100}, {100, 0, 100, 100}});
  }
  void last_at(double x, double y) {
    std::lock_guard lock(shared.warp_mu);
    shared.last_warp = CursorPoint{x, y};
  }
  std::optional<CursorPoint> last() {
    std::lock_guard lock(shared.warp_mu);
    return shared.last_warp;
  }
  static RawMotion xtest(double vx, double vy, CursorPoint at) {
    RawMotion m;
    m.vx = vx;
    m.vy = vy;
    m.xtest = true;
    m.cursor = at;
    return m;
  }
  static CapturedInput motion(double x, double y, double dx, double dy) {
    return {CapturedInput::Motion{x, y, dx, dy}};
  }
  KeyOutcome key(Key k, bool down, std::optional<std::string> text = std::nullopt) {
    return core.on_key(*keycode_from_key(k), down, false, [&](int) { return text; });
  }

  platform::CallbackSlots slots;
  SharedState shared;
  HookCore core{slots, shared};
  std::vector<CapturedInput> seen;
  std::function<InputAnswer(const CapturedInput&)> answer = [](const CapturedInput&) {
    return InputAnswer::Pass;
  };
};

TEST_F(HookCoreTest, RelativeMotionCarriesItsRawDelta) {
  core.on_motion(xtest(5, -3, {105, 97}));
  RawMotion device;
  device.vx = 2.5;  // only x moved
  device.cursor = CursorPoint{107, 97};
  core.on_motion(device);
  EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(105, 97, 5, -3), motion(107, 97, 2.5, 0)}));
  EXPECT_EQ(last(), (CursorPoint{107, 97}));
}

TEST_F(HookCoreTest, AbsoluteMotionIsTheCursorDisplacement) {
  last_at(90, 50);
  core.on_motion(xtest(100, 60, {100, 60}));  // raw values are the new position
  RawMotion tablet;
  tablet.absolute_device = true;
  tablet.vx = 30000;
  tablet.vy = 10000;
  tablet.cursor = CursorPoint{120, 60};
  core.on_motion(tablet);
  EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(100, 60, 10, 10), motion(120, 60, 20, 0)}));
}

TEST_F(HookCoreTest, AbsolutePushAtTheDesktopEdgeStillMoves) {
  const struct {
    CursorPoint from, to, delta;
  } cases[] = {
      {{190, 50}, {199, 50}, {10, 0}},   // x = 200 lies on no monitor
      {{50, 90}, {50, 99}, {0, 10}},     // y = 100 neither
      {{90, 50}, {99, 50}, {9, 0}},      // x = 100 is the next monitor
      {{10, 10}, {0, 0}, {-11, -11}},
  };
  for (const auto& c : cases) {
    seen.clear();
    last_at(c.from.x, c.from.y);
    RawMotion m;
    m.absolute_device = true;
    m.vx = m.vy = 0;
    m.cursor = c.to;
    core.on_motion(m);
    ASSERT_EQ(seen.size(), 1u);
    const auto& got = std::get<CapturedInput::Motion>(seen[0].event);
    EXPECT_EQ((CursorPoint{got.dx, got.dy}), c.delta) << c.to.x << "," << c.to.y;
  }
}

TEST_F(HookCoreTest, MotionThatIsNotDelivered) {
  core.on_motion(xtest(0, 0, {5, 5}));  // no movement
  RawMotion lost;
  lost.vx = 3;
  core.on_motion(lost);  // no cursor position
  EXPECT_EQ(last(), std::nullopt);
  core.on_motion(xtest(50, 50, {50, 50}));  // absolute without a known start
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(last(), (CursorPoint{50, 50}));
}

TEST_F(HookCoreTest, OwnInputIsNotCapturedAgain) {
  core.own_input_begins();
  core.on_motion(xtest(7, 7, {57, 57}));
  EXPECT_EQ(core.on_button(1, true, true), InputAnswer::Pass);
  EXPECT_FALSE(core.on_key(*keycode_from_key(Key::KeyA), true, true, {}).delivered);
  EXPECT_EQ(last(), (CursorPoint{57, 57}));
  RawMotion device;  // a real device during our injection still counts
  device.vx = 1;
  device.cursor = CursorPoint{58, 57};
  core.on_motion(device);
  core.own_input_ends();
  core.own_input_ends();  // an unmatched end changes nothing
  core.on_motion(xtest(1, 0, {59, 57}));
  EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(58, 57, 1, 0), motion(59, 57, 1, 0)}));
}

TEST_F(HookCoreTest, AwayPointerIsParked) {
  shared.pointer_away = true;
  core.park_at(CursorPoint{50, 50});
  const MotionOutcome out = core.on_motion(xtest(4, 0, {54, 50}));
  EXPECT_EQ(out.warp_to, (CursorPoint{50, 50}));
  EXPECT_EQ(last(), (CursorPoint{50, 50}));
  EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(50, 50, 4, 0)}));
  shared.pointer_away = false;
  EXPECT_EQ(core.on_motion(xtest(4, 0, {54, 50})).warp_to, std::nullopt);
}

// While parked the pointer's place is known, so the server is asked only where
// XTEST leaves it open whether a motion was a step or a move to a place.
TEST_F(HookCoreTest, ParkedMotionGoesOutBeforeThePointerIsAsked) {
  shared.pointer_away = true;
  core.park_at(CursorPoint{50, 50});
  int asked = 0;
  auto at = [&](CursorPoint p) {
    return [&asked, p]() -> std::optional<CursorPoint> {
      ++asked;
      return p;
    };
  };
  RawMotion device;
  device.vx = -2;
  device.vy = 1;
  EXPECT_EQ(core.on_motion(device, at({48, 51})).warp_to, (CursorPoint{50, 50}));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(50, 50, -2, 1)}));

  const struct {
    double vx, vy;
    CursorPoint at;
    std::vector<CapturedInput> delivered;
  } cases[] = {
      {1, 0, {51, 50}, {motion(50, 50, 1, 0)}},  // a step: nothing to mend
      {3, 2, {3, 2}, {motion(50, 50, 3, 2), motion(3, 2, -50, -50)}},  // a move to a place
      {60, 40, {60, 40}, {motion(60, 40, 10, -10)}},  // too far for a step: asked first
  };
  for (const auto& c : cases) {
    seen.clear();
    RawMotion m = xtest(c.vx, c.vy, {});
    m.cursor.reset();
    const MotionOutcome out = core.on_motion(m, at(c.at));
    EXPECT_EQ(seen, c.delivered) << c.vx << "," << c.vy;
    EXPECT_EQ(out.warp_to, (CursorPoint{50, 50}));
  }
  EXPECT_EQ(last(), (CursorPoint{50, 50}));
}

TEST_F(HookCoreTest, ButtonsAndTheWheel) {
  const struct {
    int x_button;
    bool down;
    std::optional<CapturedInput> event;
  } cases[] = {
      {1, true, CapturedInput{CapturedInput::Button{MouseButton::Left, true}}},
      {1, false, CapturedInput{CapturedInput::Button{MouseButton::Left, false}}},
      {2, true, CapturedInput{CapturedInput::Button{MouseButton::Middle, true}}},
      {3, true, CapturedInput{CapturedInput::Button{MouseButton::Right, true}}},
      {8, true, CapturedInput{CapturedInput::Button{MouseButton::Back, true}}},
      {9, false, CapturedInput{CapturedInput::Button{MouseButton::Forward, false}}},
      {4, true, CapturedInput{CapturedInput::Wheel{0, 1}}},
      {5, true, CapturedInput{CapturedInput::Wheel{0, -1}}},
      {6, true, CapturedInput{CapturedInput::Wheel{-1, 0}}},
      {7, true, CapturedInput{CapturedInput::Wheel{1, 0}}},
      {4, false, std::nullopt},
      {10, true, std::nullopt},
  };
  for (const auto& c : cases) {
    seen.clear();
    core.on_button(c.x_button, c.down, false);
    if (c.event) {
      EXPECT_EQ(seen, std::vector<CapturedInput>{*c.event}) << c.x_button;
    } else {
      EXPECT_TRUE(seen.empty()) << c.x_button;
    }
  }
}

TEST_F(HookCoreTest, KeyTextRules) {
  const struct {
    std::vector<Key> held;
    std::optional<std::string> typed;
    std::optional<std::string> text;
  } cases[] = {
      {{}, "a", "a"},
      {{Key::ShiftLeft}, "A", "A"},
      {{Key::ControlLeft}, "a", std::nullopt},
      {{Key::AltLeft}, "a", std::nullopt},
      {{Key::ControlRight, Key::AltLeft}, "@", "@"},  // as AltGr
      {{Key::MetaLeft}, "a", std::nullopt},
      {{}, "\r", std::nullopt},
      {{}, "", std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    for (Key k : c.held) key(k, true);
    seen.clear();
    key(Key::KeyA, true, c.typed);
    key(Key::KeyA, false, c.typed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::get<CapturedInput::Key>(seen[0].event), (CapturedInput::Key{Key::KeyA, true, c.text}));
    EXPECT_EQ(std::get<CapturedInput::Key>(seen[1].event), (CapturedInput::Key{Key::KeyA, false, std::nullopt}));
    for (Key k : c.held) key(k, false);
  }
  EXPECT_FALSE(core.on_key(8 + 84, true, false, {}).delivered);  // no key there
}

TEST_F(HookCoreTest, KeysSwallowedAtHomeAreGrabbedFromThenOn) {
  answer = [](const CapturedInput& in) {
    const auto* k = std::get_if<CapturedInput::Key>(&in.event);
    return k && k->code == Key::F12 ? InputAnswer::SwallowAndMask : InputAnswer::Pass;
  };
  const int f12 = *keycode_from_key(Key::F12);
  EXPECT_TRUE(key(Key::F12, true).grab_from_now_on);
  EXPECT_TRUE(core.swallow_grabbed(f12));
  EXPECT_FALSE(key(Key::F12, false).grab_from_now_on);
  EXPECT_FALSE(key(Key::KeyA, true).grab_from_now_on);
  EXPECT_FALSE(core.swallow_grabbed(*keycode_from_key(Key::KeyA)));
  shared.keys_away = true;  // while away every key is grabbed anyway
  EXPECT_FALSE(key(Key::F12, true).grab_from_now_on);
  shared.keys_away = false;
  // Our own press of a grabbed key goes on to the application.
  core.own_input_begins();
  core.on_key(f12, true, true, {});
  core.own_input_ends();
  EXPECT_FALSE(core.swallow_grabbed(f12));
  EXPECT_FALSE(core.swallow_grabbed(-1));
  EXPECT_FALSE(core.swallow_grabbed(999));
}

TEST_F(HookCoreTest, ThrowingCallbackPassesTheEvent) {
  answer = [](const CapturedInput&) -> InputAnswer { throw std::runtime_error("boom"); };
  EXPECT_EQ(core.on_button(1, true, false), InputAnswer::Pass);
  EXPECT_EQ(key(Key::KeyA, true).answer, InputAnswer::Pass);
}

}  // namespace
}  // namespace sk::x11
