/*
 * Checks the window's frame against tables of points, then drag areas and the pointer shape by
 * drawing real frames. The first two tests call plain functions. The last two draw through a
 * Recorder and then question its context, so what they see is the state the latest frame left
 * behind.
 */
#include "app/ui/hit_test.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"

namespace sk::ui {
namespace {

TEST(ResizeBorder, EdgesCornersAndTheInside) {
  const Rect a{{100, 50}, {500, 350}};
  // The points sit close to the limits. The left edge is at 100, so 105 is already inside while
  // 104.9 is West; at y 54.9 the corner ends at x 114, where North takes over.
  struct Case {
    Vec2 p;
    Border want;
  } cases[] = {
      {{105, 200}, Border::None},      {{104.9f, 200}, Border::West},   {{104.9f, 63.9f}, Border::NorthWest},
      {{113.9f, 54.9f}, Border::NorthWest}, {{114, 54.9f}, Border::North}, {{495.1f, 200}, Border::East},
      {{490, 54}, Border::NorthEast},  {{104, 340}, Border::SouthWest}, {{499, 349}, Border::SouthEast},
      {{300, 345.1f}, Border::South},  {{300, 200}, Border::None},
  };
  for (const auto& c : cases) EXPECT_EQ(resize_border(a, c.p), c.want) << c.p.x << "," << c.p.y;
}

TEST(WindowHit, BordersWhileItHasThemThenDragAreas) {
  using K = WindowHit::Kind;
  const Vec2 size{640, 480};
  struct Case {
    Vec2 p;
    bool borders, drag;
    WindowHit want;
    // The shape is looked up from the hit's border, so a Move or Contents hit, which carries no
    // border, must give the arrow.
    CursorShape shape;
  } cases[] = {
      {{2, 240}, true, false, {K::Resize, Border::West}, CursorShape::ResizeEW},
      {{2, 240}, false, false, {}, CursorShape::Arrow},  // full screen or maximised: no borders
      {{5, 240}, true, true, {K::Move, Border::None}, CursorShape::Arrow},
      {{10, 2}, true, true, {K::Resize, Border::NorthWest}, CursorShape::ResizeNWSE},  // a border beats a drag area
      {{638, 2}, true, false, {K::Resize, Border::NorthEast}, CursorShape::ResizeNESW},
      {{320, 478}, true, false, {K::Resize, Border::South}, CursorShape::ResizeNS},
      {{320, 240}, true, false, {}, CursorShape::Arrow},
  };
  for (const auto& c : cases) {
    WindowHit h = window_hit(size, c.p, c.borders, c.drag);
    EXPECT_EQ(h, c.want) << c.p.x << "," << c.p.y;
    EXPECT_EQ(resize_cursor(h.border), c.shape) << c.p.x << "," << c.p.y;
  }
}

TEST(DragArea, MovesTheWindowExceptUnderWhatTakesClicks) {
  Recorder rec;
  Rect bar{{0, 0}, {400, 40}};
  auto draw = [&] {
    rec.frame([&](Ui& ui) {
      Response b = ui.allocate(bar.size(), Sense::Hover, "bar");
      ui.drag_area(b.rect);
      ui.child(bar.shrink(8), [&](Ui& in) {
        in.horizontal([&](Ui& row) {
          row.label("Studio");
          row.button("Stop");
        });
      });
      // This area is declared in a measuring pass, away from the bar, so that the point 200,150
      // can tell whether it was wrongly kept.
      ui.measure([&](Ui& m) { m.drag_area({{0, 100}, {400, 200}}); });
    });
  };
  draw();
  // The places of the label and the button come from the recorded frame, so the drawing has to
  // happen first.
  auto stop = rec.find("Stop");
  auto title = rec.find("Studio");
  ASSERT_TRUE(stop && title);
  Context& ctx = rec.context();
  EXPECT_TRUE(ctx.drag_at({2, 2})) << "the bar itself";
  EXPECT_TRUE(ctx.drag_at(title->rect.center())) << "a label takes no clicks";
  EXPECT_FALSE(ctx.drag_at(stop->rect.center()));
  EXPECT_FALSE(ctx.drag_at({200, 150})) << "a measuring pass adds nothing";
  // Between the bar, which ends at y 40, and the measured area, which starts at 100.
  EXPECT_FALSE(ctx.drag_at({200, 60}));
}

TEST(Cursor, TheArrowUnlessTheFrameAsks) {
  Recorder rec;
  rec.frame([&](Ui& ui) {
    // A shape asked for while measuring must not reach the screen, hence the arrow expected after
    // this frame.
    ui.measure([](Ui& m) { m.set_cursor(CursorShape::Grab); });
  });
  EXPECT_EQ(rec.context().cursor(), CursorShape::Arrow);
  rec.frame([&](Ui& ui) { ui.set_cursor(CursorShape::PointingHand); });
  EXPECT_EQ(rec.context().cursor(), CursorShape::PointingHand);
  // An empty frame after the one that asked for the hand shows that the shape is not carried over.
  rec.frame([](Ui&) {});
  EXPECT_EQ(rec.context().cursor(), CursorShape::Arrow) << "each frame starts again";
}

}  // namespace
}  // namespace sk::ui
