// Pushing against edges: resistance, delay, double tap, corners, gaps, what
// lies beyond, and the offers and wake-ups at an edge with nothing connected.

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/test_support.h"

namespace sk::engine {
namespace {

using namespace test;
using E = EngineEvent;
using M = protocol::Message;

// This computer at (0, 0) with one 1920x1080 screen; a peer placed at `at`.
struct EdgeRig : Rig {
  explicit EdgeRig(EngineSettings settings = {}, RawOffset at = {1920, 0},
                   std::vector<Monitor> peer_monitors = {mon(0, 0, 1920, 1080, true)})
      : Rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}), layout_of({{"me", {0, 0}}, {"p", at}}),
            std::move(settings)) {
    set_peer_device(s, device("p", "Peer", Os::Windows, std::move(peer_monitors)));
  }
  bool crossed() const { return s.mode.targets("p"); }
  // Pushes right against the right edge with `px` pixels per event; the
  // events until it crosses, or 0.
  int push_right(double px, int max_events, std::uint64_t ms = 8) {
    for (int i = 1; i <= max_events; ++i) {
      move(px, 0, ms);
      if (crossed()) return i;
    }
    return 0;
  }
};

EngineSettings with(double resistance, std::uint64_t delay = 0, std::uint64_t tap = 0) {
  EngineSettings s;
  s.edge_resistance = resistance;
  s.switch_delay_ms = delay;
  s.switch_double_tap_ms = tap;
  return s;
}

TEST(Edge, ResistanceGathersThePush) {
  EdgeRig rig(with(50));
  rig.place(1919, 500);
  EXPECT_EQ(rig.push_right(3, 40), 17);  // 17 x 3 = 51 >= 50

  EdgeRig again(with(50));
  again.place(1919, 500);
  EXPECT_EQ(again.push_right(3, 10), 0);
  again.move(-4, 0);  // 4 px away ends the approach
  again.move(4, 0);
  EXPECT_EQ(again.push_right(3, 16), 0);
  EXPECT_EQ(again.push_right(3, 1), 1);  // 17 pushes after coming back

  EdgeRig none(with(0));
  none.place(1919, 500);
  EXPECT_EQ(none.push_right(1, 1), 1);
}

TEST(Edge, SwitchDelayCountsFromTheFirstPush) {
  EdgeRig rig(with(0, 300));
  rig.place(1919, 500);
  EXPECT_EQ(rig.push_right(500, 1), 0);
  EXPECT_EQ(rig.push_right(500, 1, 299), 0);  // 299 ms after the first push
  EXPECT_EQ(rig.push_right(1, 1, 1), 1);
}

TEST(Edge, DoubleTap) {
  struct Case {
    const char* name;
    double away_px;
    std::uint64_t back_after_ms;
    bool crosses;
  } cases[] = {{"within the time", 4, 400, true}, {"too late", 4, 401, false}, {"not far enough away", 3, 50, false}};
  for (const auto& c : cases) {
    EdgeRig rig(with(0, 0, 400));
    rig.place(1919, 500);
    EXPECT_EQ(rig.push_right(5, 3), 0) << c.name;  // a first push never crosses
    rig.move(-c.away_px, 0);
    rig.move(c.away_px, 0, c.back_after_ms - 8);
    EXPECT_EQ(rig.push_right(5, 1) == 1, c.crosses) << c.name;
  }
}

TEST(Edge, PastACornerReachesTheComputerBeyondTheOtherSide) {
  EdgeRig rig({}, {-1920, 0});
  rig.place(0, 1079);
  rig.move(-3, 5);  // mostly down, where nothing lies, but also past the left side
  ASSERT_TRUE(rig.crossed());
  EXPECT_EQ(rig.s.history.back().how, 0);
}

TEST(Edge, GapToleranceLiesAlongThePush) {
  EdgeRig gap({}, {1926, 0});  // 6 px away
  gap.place(1919, 500);
  gap.move(2, 0);
  EXPECT_TRUE(gap.crossed());

  EdgeRig below({}, {1920, 501}, {mon(0, 0, 1920, 1080)});
  below.place(1919, 500);  // the probe's row lies 1 px above the peer's top
  below.move(2, 0);
  EXPECT_FALSE(below.crossed());
}

TEST(Edge, DeadCornerHoldsThePointer) {
  EngineSettings st;
  st.dead_corners = 1;
  for (double y : {0.0, 23.0}) {
    EdgeRig rig(st, {-1920, 0});
    rig.place(0, y);
    rig.move(-5, 0);
    EXPECT_FALSE(rig.crossed()) << y;
  }
  EdgeRig rig(st, {-1920, 0});
  rig.place(0, 25);
  rig.move(-5, 0);
  EXPECT_TRUE(rig.crossed());
}

TEST(Edge, AHeldButtonOrALockKeepsThePointerOnTheDrivenComputer) {
  for (bool lock : {false, true}) {
    EdgeRig rig;
    rig.place(1919, 500);
    rig.move(5, 0);
    ASSERT_TRUE(rig.crossed());
    if (lock) {
      rig.press(Key::ScrollLock);
      rig.release(Key::ScrollLock);
      rig.s.settings.relative_mouse = false;
    } else {
      rig.step(button(MouseButton::Left, true));
    }
    EngineStep st = rig.move(-50, 0);
    EXPECT_TRUE(rig.crossed()) << lock;
    EXPECT_EQ(sent_to(st.events, "p"), (std::vector<M>{M::MouseMove{0, 500, 0, 0}})) << lock;
  }
}

TEST(Edge, AMoveWhileAButtonIsHeldHereNeverCrosses) {
  EdgeRig rig;
  rig.place(1919, 500);
  EXPECT_EQ(rig.step(button(MouseButton::Left, true)).answer, SwallowAnswer::Pass);
  rig.move(50, 0);
  EXPECT_FALSE(rig.crossed());
  rig.step(button(MouseButton::Left, false));
  rig.move(50, 0);
  EXPECT_TRUE(rig.crossed());
}

TEST(Edge, AGapOfTheDrivenComputerOverThisComputerBringsThePointerHome) {
  // The peer's two screens lie either side of this computer's screen.
  EdgeRig rig({}, {-1000, 0}, {mon(0, 0, 1000, 1000, true), mon(2920, 0, 1000, 1000)});
  Events go = go_to_computer(rig.s, "p", Point{995, 500});
  ASSERT_TRUE(rig.crossed());
  rig.move(10, 0);
  EXPECT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(rig.cursor, (Point{5, 500}));
}

struct AskRig : EdgeRig {
  AskRig(double resistance, int asking) : EdgeRig(with(resistance), {-1920, 0}) {
    std::vector<PendingAsk> asks;
    for (int i = 0; i < asking; ++i) asks.push_back({"x" + std::to_string(i), "Asker " + std::to_string(i)});
    set_pending_asks(s, asks);
    place(1919, 500);
  }
};

TEST(Offer, BuildsAtAFreeEdgeAndArms) {
  AskRig rig(0, 1);
  rig.move(60, 0);
  EXPECT_FALSE(rig.s.nudge);
  EngineStep st = rig.move(60, 0);  // 60 + 60 = 120 px of push
  ASSERT_TRUE(rig.s.nudge);
  EXPECT_EQ(rig.s.nudge->progress, 0);
  EXPECT_EQ(rig.s.nudge->name, "Asker 0");
  EXPECT_EQ(rig.s.nudge->side, 1);
  EXPECT_EQ(count_of<E::ViewChanged>(st.events), 1);
  rig.move(180, 0);  // 300 px: armed
  EXPECT_TRUE(rig.s.nudge->ready);
  EXPECT_EQ(rig.s.nudge->progress, 1);
  Events confirmed = confirm_nudge(rig.s, "x0");
  EXPECT_EQ(confirmed, (Events{E::ViewChanged{}, E::AskToPair{"x0"}}));
  EXPECT_EQ(rig.s.arrival, std::make_pair(std::string("x0"), std::uint8_t{1}));
}

TEST(Offer, ThresholdFollowsTheResistanceAndSeveralAskersNeverArm) {
  AskRig rig(100, 2);
  rig.move(199, 0);
  EXPECT_FALSE(rig.s.nudge);
  rig.move(1, 0);
  ASSERT_TRUE(rig.s.nudge);
  EXPECT_EQ(rig.s.nudge->name, "2 computers");
  EXPECT_FALSE(rig.s.nudge->id);
  rig.move(1000, 0);
  EXPECT_FALSE(rig.s.nudge->ready);
  // Switching sides starts again from the new side's step.
  AskRig sides(0, 1);
  sides.place(1919, 0);
  sides.move(100, 0);
  sides.move(0, -30);
  EXPECT_EQ(sides.s.push_side, 2);
  EXPECT_EQ(sides.s.push_total, 30);
}

TEST(Offer, ADeadCornerResetsThePush) {
  AskRig rig(0, 1);
  rig.s.settings.dead_corners = 2;
  rig.move(130, 0);
  ASSERT_TRUE(rig.s.nudge);
  rig.move(0, -1000);
  rig.move(130, 0);
  EXPECT_FALSE(rig.s.nudge);
  EXPECT_EQ(rig.s.push_total, 0);
}

TEST(Wake, PushingTowardASleepingComputerWakesItOncePerFiveSeconds) {
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}),
          layout_of({{"me", {0, 0}}, {"z", {1920, 0}}}));
  DeviceInfo z = device("z", "Sleeper", Os::Windows, {mon(0, 0, 1920, 1080)});
  z.wake = {Wake{}};
  rig.s.known["z"] = z;
  rig.place(1919, 500);
  EXPECT_EQ(count_of<E::WakeComputer>(rig.move(100, 0).events), 0);
  EXPECT_EQ(rig.move(100, 0).events, (Events{E::WakeComputer{"z"}}));
  EXPECT_EQ(count_of<E::WakeComputer>(rig.move(200, 0).events), 0);
  EXPECT_EQ(count_of<E::WakeComputer>(rig.move(200, 0, 5000).events), 1);
}

}  // namespace
}  // namespace sk::engine

namespace sk::engine {
namespace {

TEST(Buttons, ASecondPressOfAButtonHeldHereStaysHere) {
  EdgeRig rig;
  rig.place(1000, 500);
  EXPECT_EQ(rig.step(test::button(MouseButton::Middle, true)).answer, SwallowAnswer::Pass);
  go_to_computer(rig.s, "p", std::nullopt);
  EngineStep again = rig.step(test::button(MouseButton::Middle, true));  // its release was lost
  EXPECT_EQ(again.events, Events{});
  Events ev;
  bring_pointer_home(rig.s, ev);
  EXPECT_EQ(test::sent_to(ev, "p"), (std::vector<protocol::Message>{protocol::Message::Leave{}}));
}

}  // namespace
}  // namespace sk::engine
