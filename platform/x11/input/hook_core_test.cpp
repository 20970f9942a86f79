#include "platform/x11/input/hook_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/x11/input/keymap.h"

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
  KeyOutcome key(Key k, bool down, std::optional<std::string> text = std::nullopt,
                 bool level_shift = false) {
    return core.on_key(*keycode_from_key(k), down, false, [&](int) { return text; }, level_shift);
  }
  void injected(XAction a) { shared.own.add(a, std::chrono::steady_clock::now()); }
  // The server's answer to where the pointer is, counting the questions.
  HookCore::CursorOf asking(CursorPoint p) {
    return [this, p]() -> std::optional<CursorPoint> {
      ++asked;
      return p;
    };
  }

  platform::CallbackSlots slots;
  SharedState shared;
  HookCore core{slots, shared};
  std::vector<CapturedInput> seen;
  std::function<InputAnswer(const CapturedInput&)> answer = [](const CapturedInput&) {
    return InputAnswer::Pass;
  };
  int asked = 0;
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

// Hooks that lag behind a run of motions read the server's answer to every one of
// them as the place where the whole run ended. Each relative step is placed by its
// own way from the step before, or a run towards an edge would seem to push past it
// from its first late step on.
TEST_F(HookCoreTest, MotionReadBehindTheInputIsPlacedByItsOwnStep) {
  const CursorPoint answer{199, 50};  // the run has already taken the pointer to the right edge
  const struct {
    RawMotion m;
    bool queued_after;
    CursorPoint place;
  } run[] = {
      {[] { RawMotion m; m.vx = 10; m.vy = 0; return m; }(), true, {160, 50}},
      {[] { RawMotion m; m.vx = 10; m.vy = 0; m.moved = CursorPoint{20, 0}; return m; }(), true, {180, 50}},
      {xtest(10, 0, {}), true, {190, 50}},
      {xtest(199, 50, {}), true, answer},  // a move to a place is the answer itself
      {[] { RawMotion m; m.vx = -2; m.vy = 0; return m; }(), true, {197, 50}},
      {xtest(10, 0, {}), true, answer},  // 207 is on no monitor: the server's answer stands
      {xtest(3, 0, {}), false, answer},  // nothing came after it: the answer is its place
  };
  last_at(150, 50);
  for (const auto& step : run) {
    seen.clear();
    RawMotion m = step.m;
    m.cursor.reset();
    core.on_motion(m, asking(answer), [&] { return step.queued_after; });
    ASSERT_EQ(seen.size(), 1u);
    const auto& got = std::get<CapturedInput::Motion>(seen[0].event);
    EXPECT_EQ((CursorPoint{got.x, got.y}), step.place) << *m.vx << "," << *m.vy;
    EXPECT_EQ(last(), step.place);
  }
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

// The injector notes what it sends; XTEST input equal to a note is ours and the
// server is never asked about it.
TEST_F(HookCoreTest, OwnInputIsKnownByWhatTheInjectorSent) {
  const int a_key = *keycode_from_key(Key::KeyA);
  last_at(50, 50);
  injected({XAction::MoveBy, 7, 7});
  injected({XAction::Button, 1, 0, true});
  injected({XAction::KeyCode, a_key, 0, true});
  injected({XAction::MoveTo, 150, 60});
  RawMotion device;  // a real device while ours is on its way still counts, alike or not
  device.vx = 7;
  device.vy = 7;
  device.cursor = CursorPoint{57, 57};
  core.on_motion(device);
  RawMotion ours = xtest(7, 7, {});
  ours.cursor.reset();
  core.on_motion(ours, asking({57, 57}));
  EXPECT_EQ(core.on_button(1, true, true), InputAnswer::Pass);
  EXPECT_FALSE(core.on_key(a_key, true, true, {}).delivered);
  EXPECT_EQ(last(), (CursorPoint{64, 64}));  // 57 after the device, 64 after ours
  // Another client's XTEST input unlike anything sent is the user's; ours after it is still ours.
  core.on_motion(xtest(1, 0, {65, 64}));
  core.on_motion(xtest(150, 60, {150, 60}), asking({150, 60}));
  EXPECT_EQ(last(), (CursorPoint{150, 60}));
  // Once ours came back, the same values again are someone else's.
  core.on_motion(xtest(7, 7, {157, 67}));
  EXPECT_EQ(core.on_button(1, true, true), InputAnswer::Pass);
  EXPECT_TRUE(core.on_key(a_key, true, true, {}).delivered);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(57, 57, 7, 7), motion(65, 64, 1, 0),
                                              motion(157, 67, 7, 7),
                                              {CapturedInput::Button{MouseButton::Left, true}},
                                              {CapturedInput::Key{Key::KeyA, true, std::nullopt}}}));
}

TEST(OwnInputBook, KeepsWhatWasSentForAWhile) {
  const auto t0 = std::chrono::steady_clock::now();
  const struct {
    std::chrono::milliseconds later;
    bool taken;
  } cases[] = {{std::chrono::milliseconds(0), true},
               {std::chrono::milliseconds(4900), true},
               {std::chrono::milliseconds(5100), false}};
  for (const auto& c : cases) {
    OwnInputBook book;
    book.add({XAction::MoveBy, 1, 0}, t0);
    book.add({XAction::MoveBy, 2, 0}, t0);
    auto twice = [](const XAction& a) { return a.a == 2; };
    EXPECT_EQ(book.take(t0 + c.later, twice).has_value(), c.taken) << c.later.count();
    EXPECT_FALSE(book.take(t0 + c.later, twice).has_value());
  }
  OwnInputBook full;
  for (std::size_t i = 0; i <= OwnInputBook::kMost; ++i)
    full.add({XAction::MoveBy, static_cast<std::int32_t>(i), 0}, t0);
  EXPECT_FALSE(full.take(t0, [](const XAction& a) { return a.a == 0; }));  // the oldest went
  EXPECT_TRUE(full.take(t0, [](const XAction& a) { return a.a == 1; }));
}

TEST_F(HookCoreTest, AwayPointerIsParked) {
  shared.pointer_away = true;
  core.park_at(CursorPoint{50, 50});
  EXPECT_EQ(core.on_motion(xtest(4, 0, {54, 50})).warp_to, std::nullopt);
  EXPECT_EQ(last(), (CursorPoint{50, 50}));
  EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(50, 50, 4, 0)}));
  // Once input pauses, the step is checked and the pointer put back.
  EXPECT_TRUE(core.park_unsettled());
  EXPECT_EQ(core.settle_park(asking({54, 50})).warp_to, (CursorPoint{50, 50}));
  EXPECT_FALSE(core.park_unsettled());
  EXPECT_EQ(asked, 1);
  shared.pointer_away = false;
  EXPECT_EQ(core.on_motion(xtest(4, 0, {54, 50})).warp_to, std::nullopt);
}

// A put-back is made only if the pointer is still parked when it is made, checked under the
// lock a warp elsewhere holds: one decided before the pointer was brought home never lands
// after it.
TEST_F(HookCoreTest, APutBackIsNotMadeOnceThePointerWasLetGoOrWarpedElsewhere) {
  const MotionOutcome back{CursorPoint{50, 50}};
  std::vector<CursorPoint> warps;
  auto warp = [&](CursorPoint p) { warps.push_back(p); };
  const struct {
    const char* name;
    bool away, frozen, warped;
    bool made;
  } cases[] = {{"still away", true, false, false, true},
               {"frozen", false, true, false, true},
               {"let go", false, false, false, false},
               {"warped elsewhere while away", true, false, true, false}};
  for (const auto& c : cases) {
    warps.clear();
    shared.pointer_away = c.away;
    shared.frozen = c.frozen;
    shared.repark = c.warped;
    EXPECT_EQ(core.put_back(back, warp), c.made) << c.name;
    EXPECT_EQ(warps.size(), c.made ? 1u : 0u) << c.name;
  }
  EXPECT_FALSE(core.put_back({}, warp));

  // Decided while away; the pointer is brought home while the put-back waits for the lock.
  shared.pointer_away = true;
  shared.frozen = false;
  shared.repark = false;
  warps.clear();
  std::unique_lock held(shared.pointer_mu);
  std::atomic<bool> made{true};
  std::thread hooks([&] { made = core.put_back(back, warp); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  shared.pointer_away = false;
  shared.repark = true;
  held.unlock();
  hooks.join();
  EXPECT_FALSE(made.load());
  EXPECT_TRUE(warps.empty());
}

// A parked pointer's motion goes out without a question to the server; the pointer
// is let wander near the park and put back when it strays too far or input pauses.
TEST_F(HookCoreTest, ParkedMotionIsNeitherAskedNorPutBackAtEveryStep) {
  shared.pointer_away = true;
  const struct {
    CursorPoint park;
    CursorPoint raw;
    std::optional<CursorPoint> moved;  // what acceleration made of it
    int steps_before_put_back;         // 0: never, the desktop's edge holds it
  } cases[] = {
      {{50, 50}, {-10, 1}, std::nullopt, 4},
      {{50, 50}, {10, 0}, CursorPoint{20, 0}, 2},
      {{199, 50}, {10, 0}, std::nullopt, 0},  // pushing at the right edge moves nothing
  };
  for (const auto& c : cases) {
    core.park_at(c.park);
    for (int i = 1; i <= 6; ++i) {
      seen.clear();
      RawMotion device;
      device.vx = c.raw.x;
      device.vy = c.raw.y;
      device.moved = c.moved;
      const MotionOutcome out = core.on_motion(device, asking({0, 0}));
      EXPECT_EQ(seen, (std::vector<CapturedInput>{motion(c.park.x, c.park.y, c.raw.x, c.raw.y)}));
      const bool back = c.steps_before_put_back != 0 && i % c.steps_before_put_back == 0;
      EXPECT_EQ(out.warp_to, back ? std::optional(c.park) : std::nullopt) << c.raw.x << " step " << i;
    }
    EXPECT_EQ(last(), c.park);
  }
  EXPECT_EQ(asked, 0);
}

// XTEST steps go out at once as steps; whether one was a move to a place is asked
// when input pauses, and such a move gets the rest of its way then.
TEST_F(HookCoreTest, ParkedXtestStepIsCheckedWhenInputPauses) {
  shared.pointer_away = true;
  const struct {
    double vx, vy;
    CursorPoint at;
    std::vector<CapturedInput> at_once, on_pause;
    int asked_at_once;
  } cases[] = {
      {1, 0, {51, 50}, {motion(50, 50, 1, 0)}, {}, 0},  // a step: nothing to mend
      {3, 2, {3, 2}, {motion(50, 50, 3, 2)}, {motion(3, 2, -50, -50)}, 0},  // a move to a place
      {60, 40, {60, 40}, {motion(60, 40, 10, -10)}, {}, 1},  // too far for a step: asked first
  };
  for (const auto& c : cases) {
    core.park_at(CursorPoint{50, 50});
    seen.clear();
    asked = 0;
    RawMotion m = xtest(c.vx, c.vy, {});
    m.cursor.reset();
    core.on_motion(m, asking(c.at));
    EXPECT_EQ(seen, c.at_once) << c.vx << "," << c.vy;
    EXPECT_EQ(asked, c.asked_at_once);
    seen.clear();
    const MotionOutcome out = core.settle_park(asking(c.at));
    EXPECT_EQ(seen, c.on_pause) << c.vx << "," << c.vy;
    EXPECT_EQ(out.warp_to, c.asked_at_once ? std::nullopt : std::optional(CursorPoint{50, 50}));
    EXPECT_FALSE(core.park_unsettled());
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
    std::vector<Key> level_shifts = {};  // of the held keys, the layout's AltGr and the like
  } cases[] = {
      {{}, "a", "a"},
      {{Key::ShiftLeft}, "A", "A"},
      {{Key::ControlLeft}, "a", std::nullopt},
      {{Key::AltLeft}, "a", std::nullopt},
      {{Key::ControlRight, Key::AltLeft}, "@", std::nullopt},  // a shortcut: AltGr is a key of its own here
      {{Key::MetaLeft}, "a", std::nullopt},
      {{Key::AltRight}, "@", "@", {Key::AltRight}},
      {{Key::ShiftLeft, Key::AltRight}, "\u03a9", "\u03a9", {Key::AltRight}},
      {{Key::ControlLeft, Key::AltRight}, "@", std::nullopt, {Key::AltRight}},
      {{Key::ControlRight, Key::AltLeft, Key::AltRight}, "@", std::nullopt, {Key::AltRight}},
      {{Key::MetaRight}, "a", "a", {Key::MetaRight}},
      {{}, "\r", std::nullopt},
      {{}, "", std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    for (Key k : c.held)
      key(k, true, std::nullopt,
          std::find(c.level_shifts.begin(), c.level_shifts.end(), k) != c.level_shifts.end());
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
  injected({XAction::KeyCode, f12, 0, true});
  core.on_key(f12, true, true, {});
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
