/*
 * Works the layout geometry through small rectangles whose results can be checked by hand. The
 * tests build their own devices, rectangles or Layout and call the functions of sk::layout
 * directly, so no test depends on another. Monitors are given in a computer's own coordinates; an
 * offset, or monitor_boxes with one, turns them into places in the layout. No clock is read: where
 * time matters it is passed in as a plain number.
 */
#include "core/engine/layout.h"

#include <gtest/gtest.h>

#include "core/engine/test_support.h"

namespace sk::layout {
namespace {

using engine::test::device;
using engine::test::mon;

// The monitors touch at x = 100, so a pointer can cross there, while the outer right edge ends at
// column 199.
DeviceInfo two_side_by_side() { return device("a", "A", Os::Windows, {mon(0, 0, 100, 100), mon(100, 0, 100, 100)}); }

TEST(ClampMove, KeepsThePartOfTheMoveThatStaysOnScreen) {
  DeviceInfo d = two_side_by_side();
  // In the first row x crosses to the second monitor and y stays at the start's 95. In the second
  // row the pointer stays on the first monitor and y runs down to its last row, 99, because the
  // bottom edge at 100 is already outside.
  struct Case {
    Point from, to, want;
  } cases[] = {
      {{90, 95}, {150, 105}, {150, 95}},
      {{90, 95}, {50, 130}, {50, 99}},
      {{10, 10}, {20, 20}, {20, 20}},      // on screen already
      {{10, 10}, {-50, 50}, {0, 50}},      // off the left edge
      {{150, 10}, {500, -500}, {199, 0}},  // off a corner
  };
  for (const auto& c : cases) {
    Point got = clamp_move(d, c.from, c.to);
    EXPECT_EQ(got, c.want) << c.to.x << "," << c.to.y;
  }
  // Without monitors there is nothing to clamp to, so the step is dropped and the start comes
  // back.
  DeviceInfo none = device("b", "B", Os::Windows, {});
  EXPECT_EQ(clamp_move(none, {1, 2}, {3, 4}), (Point{1, 2}));
}

TEST(OwnMonitors, ShownMonitorsDoNotCountAndSharedScreensStandIn) {
  DeviceInfo d = two_side_by_side();
  // A monitor that shows another computer's screen drops out. Once both do, the bounds are the
  // default rectangle.
  d.monitors[1].shows = Shown{"x", 0};
  EXPECT_EQ(own_monitors(d).size(), 1u);
  d.monitors[0].shows = Shown{"x", 1};
  EXPECT_FALSE(has_own_monitors(d));
  EXPECT_EQ(own_bounds(d), RawRect{});

  DeviceInfo phone = device("p", "P", Os::Unknown, {});
  phone.shared_screens = {mon(0, 0, 50, 80)};
  EXPECT_FALSE(has_own_monitors(phone));
  // The same shared screens count for nothing until the device accepts input.
  phone.accepts_input = true;
  EXPECT_EQ(own_bounds(phone), (RawRect{0, 0, 50, 80}));
}

TEST(Bounds, SaturateInsteadOfWrapping) {
  EXPECT_EQ(bounds_of({{0, 0, 100, 100}, {100, -50, 100, 100}}), (RawRect{0, -50, 200, 150}));
  // The true width is close to 2^32, more than the type holds, so it stops at INT32_MAX.
  RawRect huge = bounds_of({{INT32_MIN, 0, 10, 10}, {INT32_MAX - 5, 0, 100, 10}});
  EXPECT_EQ(huge.w, INT32_MAX);
  // The right end saturates at INT32_MAX, which makes INT32_MAX - 1 both the first and the last
  // column.
  EXPECT_EQ(nearest_point({INT32_MAX - 1, 0, 100, 5}, {1e12, -1e12}), (Point{double(INT32_MAX - 1), 0}));
}

TEST(Mapping, RoundTripsAndScalesThroughShownScreens) {
  DeviceInfo d = two_side_by_side();
  PlacedComputer pc = monitor_boxes(d, 1000, 50);
  Point p{150, 20};
  EXPECT_EQ(local_to_layout(pc, p), (Point{1150, 70}));
  EXPECT_EQ(layout_to_local(pc, local_to_layout(pc, p)), p);
  // A screen placed at half its own size: 10 layout pixels are 20 own pixels.
  pc.screens[1].placed = RawRect{1100, 50, 50, 50};
  // Own width 100 over placed width 50 gives a factor of 2. Comparing two points leaves the
  // screen's origin out of the result.
  Point a = layout_to_local(pc, {1110, 60}), b = layout_to_local(pc, {1120, 60});
  EXPECT_DOUBLE_EQ(b.x - a.x, 20);
}

TEST(CommonShift, MatchesMonitorsByUniqueName) {
  std::vector<Monitor> old_list = {mon(0, 0, 1920, 1080, true, "A"), mon(1920, 0, 1280, 1024, false, "B")};
  // Both monitors move by 1920 while the primary flag changes hands, which must not hinder the
  // match.
  std::vector<Monitor> moved_list = {mon(1920, 0, 1920, 1080, false, "A"), mon(3840, 0, 1280, 1024, true, "B")};
  EXPECT_EQ(common_shift(old_list, moved_list), (std::pair<std::int32_t, std::int32_t>{1920, 0}));
  // No movement is reported as nothing, not as a shift of (0, 0), so a caller can test the result
  // alone.
  EXPECT_EQ(common_shift(old_list, old_list), std::nullopt);
  // The name A occurs twice in the old list, so it cannot tell which monitor moved.
  std::vector<Monitor> twins = {mon(0, 0, 10, 10, false, "A"), mon(10, 0, 10, 10, false, "A")};
  EXPECT_EQ(common_shift(twins, {mon(5, 0, 10, 10, false, "A")}), std::nullopt);
  // A moved by 1920 and B by 0; without agreement there is no common shift.
  std::vector<Monitor> disagree = {mon(1920, 0, 1920, 1080, false, "A"), mon(1920, 0, 1280, 1024, true, "B")};
  EXPECT_EQ(common_shift(old_list, disagree), std::nullopt);
  // A2 has no partner in the old list, so B alone decides: 2020 - 1920 = 100.
  std::vector<Monitor> renamed = {mon(100, 0, 1920, 1080, true, "A2"), mon(2020, 0, 1280, 1024, false, "B")};
  EXPECT_EQ(common_shift(old_list, renamed), (std::pair<std::int32_t, std::int32_t>{100, 0}));
}

TEST(TouchStamp, AlwaysMovesForwardAndDropsAFarFutureStamp) {
  // The last row holds the stamp at the type's maximum, where adding one would wrap to 0 and make
  // the layout look oldest.
  struct Case {
    std::uint64_t stored, now, want;
  } cases[] = {
      {5, 1000, 1000},
      {2000, 1000, 2001},                       // clock behind the stamp
      {1000 + 2 * 86'400'000ull, 1000, 1000},   // two days ahead: replaced
      {UINT64_MAX, UINT64_MAX, UINT64_MAX},
  };
  for (const auto& c : cases) {
    Layout l;
    l.updated_at = c.stored;
    touch_stamp(l, c.now);
    EXPECT_EQ(l.updated_at, c.want);
  }
}

TEST(PlaceNewComputer, GoesRightOfEverythingTopAligned) {
  Layout l;
  DeviceInfo a = device("a", "A", Os::Windows, {mon(0, 0, 1920, 1080)});
  DeviceInfo b = device("b", "B", Os::Windows, {mon(0, 0, 1920, 1080)});
  DeviceInfo c = device("c", "C", Os::Windows, {mon(-1280, 0, 1280, 1024)});
  l.positions["a"] = {0, 100};
  l.positions["b"] = {1920, 300};
  EXPECT_TRUE(place_new_computer(l, c, {&a, &b, &c}, 50));
  // The others end at 1920 + 1920 = 3840. The new monitor begins at -1280 in its own coordinates,
  // so the offset needs 1280 more to put its left edge there. Its top goes to 100, the higher of
  // the two tops.
  EXPECT_EQ(l.positions["c"], (RawOffset{3840 + 1280, 100}));
  // A computer that has a position keeps it, and the call reports no change.
  EXPECT_FALSE(place_new_computer(l, c, {&a, &b, &c}, 50));
  Layout empty;
  EXPECT_TRUE(place_new_computer(empty, c, {}, 50));
  EXPECT_EQ(empty.positions["c"], (RawOffset{1280, 0}));
  EXPECT_EQ(empty.updated_at, 1u);  // one past the old stamp, not the clock's 50
}

TEST(DeadCorner, OnlyAFreeCornerIsDead) {
  std::vector<RawRect> rects = {{0, 0, 100, 100}, {100, 0, 100, 100}};
  // The mask picks corners: 1 is top left, 2 top right and 4 bottom left. With size 24, columns 0
  // to 23 belong to the left corner and 24 no longer does.
  struct Case {
    Point p;
    std::uint8_t mask;
    bool dead;
  } cases[] = {
      {{23, 0}, 1, true},     {{24, 0}, 1, false},   {{99, 0}, 2, false},  // continued by the right screen
      {{199, 5}, 2, true},    {{5, 99}, 4, true},    {{23, 0}, 0, false},
      {{-5, -5}, 15, false},  // on no rectangle
  };
  for (const auto& c : cases) EXPECT_EQ(in_dead_corner(rects, c.p, c.mask, 24), c.dead) << c.p.x << "," << c.p.y;
  // A size of 0 turns dead corners off.
  EXPECT_FALSE(in_dead_corner(rects, {1, 1}, 1, 0));
}

TEST(PushOutOfOverlaps, TakesTheShortestWayOut) {
  RawRect other{90, 70, 100, 100};
  // The overlap is 10 wide and 30 high, so moving left by 10 is shorter than moving up by 30. The
  // next check has 10 by 10, and the tie goes to the sideways move.
  EXPECT_EQ(push_out_of_overlaps({0, 0, 100, 100}, {other}), (std::pair<std::int32_t, std::int32_t>{-10, 0}));
  EXPECT_EQ(push_out_of_overlaps({0, 0, 100, 100}, {{90, 90, 100, 100}}), (std::pair<std::int32_t, std::int32_t>{-10, 0}));
  EXPECT_EQ(push_out_of_overlaps({0, 0, 100, 100}, {}), (std::pair<std::int32_t, std::int32_t>{0, 0}));
  // Rectangles that keep overlapping stop the pushing after eight moves.
  std::vector<RawRect> wall;
  // Twenty touching strips cover x from -1000 to -600. They reach so far up and down that sideways
  // is the shorter way out of each, hence dy stays 0.
  for (int i = 0; i < 20; ++i) wall.push_back({-1000 + i * 20, -1000, 20, 3000});
  auto [dx, dy] = push_out_of_overlaps({-900, 0, 40, 40}, wall);
  EXPECT_NE(dx, 0);
  EXPECT_EQ(dy, 0);
}

TEST(SnapToEdges, NearestEdgeWithinTheDistanceEarlierOnTies) {
  // The right edge at 95 is 5 short of the other's left edge at 100; vertically nothing is within
  // 8.
  EXPECT_EQ(snap_to_edges({0, 0, 95, 50}, {{100, 300, 50, 50}}, 8), (std::pair<std::int32_t, std::int32_t>{5, 0}));
  // A -5 found first stays over a later +5.
  EXPECT_EQ(snap_to_edges({0, 0, 100, 50}, {{95, 500, 10, 10}, {105, 500, 10, 10}}, 8),
            (std::pair<std::int32_t, std::int32_t>{-5, 0}));
  EXPECT_EQ(snap_to_edges({0, 0, 100, 50}, {{200, 200, 10, 10}}, 8), (std::pair<std::int32_t, std::int32_t>{0, 0}));
}

TEST(PlaceBeside, StaysInContactWithTheEdge) {
  RawRect a{0, 0, 1920, 1080}, b{0, 0, 1920, 1080};
  // A and B coincide here, so C's place in the layout is already the answer in A's coordinates.
  EXPECT_EQ(place_beside(a, b, {1920, 200, 1280, 720}, 1280, 720), (std::pair<std::int32_t, std::int32_t>{1920, 200}));
  // Far down the right side: clamped so that one row still touches A's side.
  EXPECT_EQ(place_beside(a, b, {5000, 3000, 1280, 720}, 1280, 720),
            (std::pair<std::int32_t, std::int32_t>{1920, 1079}));
  EXPECT_EQ(place_beside(a, b, {-1280, 0, 1280, 1080}, 1280, 1080), (std::pair<std::int32_t, std::int32_t>{-1280, 0}));
  EXPECT_EQ(place_beside(a, b, {0, 1080, 1920, 1080}, 1920, 1080), (std::pair<std::int32_t, std::int32_t>{0, 1080}));
  // Degenerate sizes give some answer rather than failing.
  place_beside({0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0);

  // This computer's monitors placed 100 px right of where its desktop has them.
  const RawRect l = moved(a, 100, 0);
  using P = std::pair<std::int32_t, std::int32_t>;
  // Results are in A's coordinates, 100 less in x than the layout: 2020 becomes 1920. In the fifth
  // row 2200 - 100 = 2100 would miss A, so x is held at A's last column, 1919. In the last row C
  // is 3920 below B and 0 to its right, so below wins.
  struct Case {
    RawRect c;
    std::int32_t w, h;
    P at;
  } cases[] = {
      {{2020, 0, 1920, 1080}, 1920, 1080, {1920, 0}},      // right, centred on it
      {{-5000, 0, 1280, 720}, 1280, 720, {-1280, 0}},      // left
      {{100, 1080, 800, 600}, 800, 600, {0, 1080}},        // below
      {{2000, -3000, 800, 600}, 800, 600, {1900, -600}},   // above
      {{2200, -3000, 800, 600}, 800, 600, {1919, -600}},   // above, kept touching A
      {{2020, 5000, 400, 300}, 400, 300, {1919, 1080}},    // further below than right
  };
  for (const auto& c : cases) EXPECT_EQ(place_beside(a, l, c.c, c.w, c.h), c.at) << c.c.x << "," << c.c.y;
}

}  // namespace
}  // namespace sk::layout
