// The screen map: merging layouts, placing arriving computers, and screens
// shown on other computers' monitors.

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/test_support.h"

namespace sk::engine {
namespace {

using namespace test;
using E = EngineEvent;
using M = protocol::Message;

constexpr std::uint64_t kDay = 86'400'000;

struct MapRig : Rig {
  MapRig()
      : Rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}),
            layout_of({{"me", {0, 0}}, {"a", {1920, 0}}})) {
    s.layout.updated_at = clock.system_ms() - 1000;
  }
  Layout incoming(std::int64_t stamp_offset, std::map<std::string, RawOffset> positions) {
    Layout l;
    l.updated_at = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.layout.updated_at) + stamp_offset);
    l.positions = std::move(positions);
    return l;
  }
};

TEST(Merge, TakesOnlyANewerPlausibleLayout) {
  struct Case {
    const char* name;
    std::int64_t stamp_offset;
    std::map<std::string, RawOffset> positions;
    bool taken;
    bool events;
  } cases[] = {
      {"same stamp", 0, {{"a", {0, 900}}}, false, false},
      {"two days ahead", 2 * kDay, {{"a", {0, 900}}}, false, false},
      {"newer", 10, {{"a", {0, 900}}, {"b", {-1920, 0}}}, true, true},
      {"newer, same positions", 10, {{"me", {0, 0}}, {"a", {1920, 0}}}, true, false},
  };
  for (const auto& c : cases) {
    MapRig rig;
    Layout in = rig.incoming(c.stamp_offset, c.positions);
    Layout before = rig.s.layout;
    Events ev = merge_positions(rig.s, in);
    if (c.taken) {
      EXPECT_EQ(rig.s.layout.updated_at, in.updated_at) << c.name;
    }
    EXPECT_EQ(!ev.empty(), c.events) << c.name;
    if (c.events) {
      EXPECT_EQ(ev, (Events{E::SaveLayout{}, E::ViewChanged{}})) << c.name;
    }
    if (!c.taken) {
      EXPECT_EQ(rig.s.layout, before) << c.name;
    }
  }
  MapRig rig;
  merge_positions(rig.s, rig.incoming(10, {{"a", {0, 900}}}));
  EXPECT_EQ(rig.s.layout.positions.at("me"), (RawOffset{0, 0}));  // ours stays where the other does not say
  EXPECT_EQ(rig.s.layout.positions.at("a"), (RawOffset{0, 900}));
}

TEST(Merge, MoveComputerStampsForwardEvenWithASlowClock) {
  MapRig rig;
  rig.s.layout.updated_at = rig.clock.system_ms() + 5000;
  std::uint64_t before = rig.s.layout.updated_at;
  Events ev = move_computer(rig.s, "a", 10, 20);
  EXPECT_EQ(rig.s.layout.updated_at, before + 1);
  EXPECT_EQ(ev.front(), (E{E::ToAll{M::Layout{rig.s.layout}}}));
}

TEST(Arrival, AConfirmedOfferPlacesTheComputerOnThatSide) {
  MapRig rig;
  rig.s.nudge = Nudge{"New", 1, 0, 1, "n", true};
  confirm_nudge(rig.s, "n");
  set_peer_device(rig.s, device("n", "New", Os::Windows, {mon(100, 50, 1280, 1024)}));
  EXPECT_EQ(rig.s.layout.positions.at("n"), (RawOffset{-1280 - 100, -50}));  // its right end meets our left edge
  EXPECT_FALSE(rig.s.arrival);
}

// The record a computer connects with may come before its screens: the side that was
// pushed still holds when they follow.
TEST(Arrival, TheSideHoldsUntilTheScreensCome) {
  MapRig rig;
  rig.s.nudge = Nudge{"New", 1, 0, 1, "n", true};
  confirm_nudge(rig.s, "n");
  set_peer_device(rig.s, device("n", "New", Os::Windows, {}));
  EXPECT_FALSE(rig.s.layout.positions.count("n"));
  on_peer_message(rig.s, "n", M::DeviceInfo{device("n", "New", Os::Windows, {mon(0, 0, 1280, 1024)})});
  EXPECT_EQ(rig.s.layout.positions.at("n"), (RawOffset{-1280, 0}));
  EXPECT_FALSE(rig.s.arrival);
}

TEST(Shown, AScreenShownElsewhereLiesWhereItsMonitorIs) {
  // Screen 1 of "me" (own 4000..5920) is shown on x's second monitor, 1280x720 at x's (1920, 0).
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true), mon(4000, 0, 1920, 1080)}),
          layout_of({{"me", {0, 0}}, {"x", {10000, 0}}}));
  Monitor showing = mon(1920, 0, 1280, 720);
  showing.shows = Shown{"me", 1};
  Monitor beyond = mon(0, 2000, 10, 10);
  beyond.shows = Shown{"me", 9};  // no such screen: changes nothing
  set_peer_device(rig.s, device("x", "Big", Os::Windows, {mon(0, 0, 1920, 1080, true), showing, beyond}));

  layout::PlacedComputer me = placed_screens_of(rig.s, rig.s.local, own_offset(rig.s));
  ASSERT_EQ(me.screens.size(), 2u);
  EXPECT_TRUE(me.screens[1].shown);
  EXPECT_EQ(me.screens[1].placed, (RawRect{11920, 0, 1280, 720}));
  // The middle of that monitor is the middle of screen 1.
  PointLookup mid = what_lies_at(rig.s, Point{11920 + 640, 360}, nullptr, kNoSide);
  EXPECT_EQ(mid.kind, PointLookup::Kind::ThisComputer);
  EXPECT_EQ(mid.at, (Point{4960, 540}));

  // Leaving screen 1 by its left edge arrives on x's first monitor, beside the one that shows it.
  rig.place(4001, 300);
  EngineStep st = rig.move(-6, 0);
  ASSERT_TRUE(rig.s.mode.targets("x"));
  EXPECT_EQ(st.answer, SwallowAnswer::Swallow);
  EXPECT_EQ(rig.s.history.back().how, kShownScreens);
  EXPECT_EQ(rig.s.home_point, (Point{4001, 300}));
}

}  // namespace
}  // namespace sk::engine
