/*
 * Checks the drawing by the exact shapes it leaves in a recorder: first the offsets and paths as
 * plain numbers, then whole links, the badge and the view switch. drawn() runs one frame and hands
 * back its shapes, and of() picks one kind in drawing order, so the first arrow or text belongs to
 * the first flow drawn. The theme is set outside the recorder and outlasts a frame, so tests that
 * compare colours set it first.
 */
#include "app/pages/maps/map_draw.h"
#include "app/pages/maps/layout_map.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"
#include "app/ui/theme.h"

namespace sk::map {
namespace {

using ui::Shape;
using ui::Vec2;

// The shapes are returned by value because the recorder ends with this function.
std::vector<Shape> drawn(const std::function<void(const ui::Painter&, ui::Backend&)>& body) {
  ui::Recorder rec;
  rec.frame([&](ui::Ui& ui) { body(ui.painter(), ui.context().backend()); });
  return rec.shapes();
}

// The pointers refer into `shapes`, so pass a vector that outlives the result and not a temporary.
std::vector<const Shape*> of(const std::vector<Shape>& shapes, Shape::Kind k) {
  std::vector<const Shape*> out;
  for (const auto& s : shapes)
    if (s.kind == k) out.push_back(&s);
  return out;
}

TEST(MapDraw, FlowsSitBesideTheLinkTwelveApart) {
  EXPECT_FLOAT_EQ(flow_offset(0, 1), 12);
  EXPECT_FLOAT_EQ(flow_offset(0, 2), -6);
  EXPECT_FLOAT_EQ(flow_offset(1, 2), 6);
  EXPECT_FLOAT_EQ(flow_offset(0, 3), 0);
  // The last of three: 12 * (2 - 1) is 12, and the step for an odd number makes it 24.
  EXPECT_FLOAT_EQ(flow_offset(2, 3), 24);
  // Going east with y downwards, a positive offset lies below: to the right.
  std::vector<Vec2> path{{0, 0}, {100, 0}};
  EXPECT_EQ(flow_path(path, 12, true), (std::vector<Vec2>{{0, 12}, {100, 12}}));
  // The line stays at y 12 in both directions; only the order of its points changes.
  EXPECT_EQ(flow_path(path, 12, false), (std::vector<Vec2>{{100, 12}, {0, 12}})) << "ends at the receiver";
  EXPECT_EQ(flow_path({{5, 5}, {5, 5}}, 12, true), (std::vector<Vec2>{{5, 5}, {5, 5}})) << "no length, no normal";
}

TEST(MapDraw, LinkWithFlowsDrawsLinesArrowsAndLabels) {
  ui::theme::set_light(true);
  std::vector<Vec2> path{{0, 0}, {100, 0}};
  // The flow to c is left out before the offsets are worked out. The other two are therefore
  // placed as two flows, at -6 and 6, and not as the first two of three, at 0 and 12.
  std::vector<net::MapFlow> flows{
      {"a", "b", net::FlowKind::Screen}, {"b", "a", net::FlowKind::Internet}, {"a", "c", net::FlowKind::Pointer}};
  auto shapes = drawn([&](const ui::Painter& p, ui::Backend& b) { draw_link(p, b, path, flows, "a", "b"); });
  auto lines = of(shapes, Shape::Line);
  ASSERT_EQ(lines.size(), 2u) << "the flow to c is another link's";
  auto arrows = of(shapes, Shape::Convex);
  ASSERT_EQ(arrows.size(), 2u);
  // The screen from a at -6, its arrow at b's end; the internet from b at +6,
  // its arrow at a's end.
  EXPECT_EQ(arrows[0]->points[0], (Vec2{100, -6}));
  // The first corner lies 9 back from the tip and 4.5 to the right of travel: 100 - 9 = 91 and -6
  // + 4.5 = -1.5.
  EXPECT_EQ(arrows[0]->points[1], (Vec2{91, -1.5f}));
  EXPECT_EQ(arrows[0]->color, ui::theme::e(10));
  EXPECT_EQ(arrows[1]->points[0], (Vec2{0, 6}));
  EXPECT_EQ(arrows[1]->color, ui::theme::e(14));
  std::vector<const Shape*> texts = of(shapes, Shape::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->text, "screen");
  EXPECT_EQ(texts[1]->text, "internet");
  // Each label on the side of the link its line is on.
  EXPECT_LT(texts[0]->rect.center().y, 0);
  // The labels are centred 13 beyond their lines, at y -19 and 19, so the sign alone tells the
  // sides apart.
  EXPECT_GT(texts[1]->rect.center().y, 0);

  // A single point makes no segment, and the function has to return before it reads the last two
  // points.
  EXPECT_TRUE(drawn([&](const ui::Painter& p, ui::Backend& b) { draw_link(p, b, {{0, 0}}, flows, "a", "b"); }).empty())
      << "a path of one point draws nothing";
}

TEST(MapDraw, BadgeFitsItsText) {
  ui::theme::set_light(true);
  auto shapes = drawn([](const ui::Painter& p, ui::Backend& b) { node_label(p, b, {50, 50}, "relay", ui::theme::e(8)); });
  auto fill = of(shapes, Shape::FillRect);
  ASSERT_EQ(fill.size(), 1u);
  // The recorder's text is 0.5 x size a character wide and 1.25 x size high.
  Vec2 ts{5 * 11.5f * 0.5f, 11.5f * 1.25f};
  // For "relay" the text is 28.75 by 14.375, which makes the badge 38.75 by 18.375.
  EXPECT_EQ(fill[0]->rect.size(), (ts + Vec2{10, 4}));
  EXPECT_EQ(fill[0]->rect.center(), (Vec2{50, 50}));
  EXPECT_EQ(fill[0]->radius, 4);
  // Empty text must leave no frame behind, though the padding alone would make a box of 10 by 4.
  EXPECT_TRUE(drawn([](const ui::Painter& p, ui::Backend& b) { node_label(p, b, {0, 0}, "", ui::theme::e(8)); }).empty());
}

// The Layout | Map switch: a dark strip, the chosen segment raised and framed.
TEST(MapDraw, TheSwitchRaisesTheChosenSegmentOnADarkStrip) {
  // Both themes are run because the expected colours are looked up in the theme in force.
  for (bool light : {false, true}) {
    ui::theme::set_light(light);
    ui::Recorder rec;
    // -1 is not the expected answer, so the check below proves that the call returned 2 itself.
    int got = -1;
    rec.frame([&](ui::Ui& ui) { got = view_tabs(ui, ui::Rect{{0, 0}, {800, 600}}, 1); });
    EXPECT_EQ(got, 2) << "nothing clicked";
    const ui::ItemRecord* map = rec.find("Map", ui::ItemKind::Button);
    const ui::ItemRecord* layout = rec.find("Layout", ui::ItemKind::Button);
    ASSERT_TRUE(map && layout);
    // Shapes carry no names, so each is recognised by its exact rectangle. The flags start false,
    // and a shape that is missing or moved therefore fails its check.
    bool strip = false, map_fill = false, map_frame = false, layout_fill = false;
    for (const Shape& s : rec.shapes()) {
      // The frame holds the two segments 2 points in from its edge, 8 in from the map's corner.
      if (s.kind == Shape::FillRect && s.rect == ui::Rect::from_size({8, 8}, {2 + 62 + 2 + 62 + 2, 24}))
        strip = s.color == ui::theme::e(0);
      if (s.kind == Shape::FillRect && s.rect == map->rect) map_fill = s.color == ui::theme::e(2);
      if (s.kind == Shape::StrokeRect && s.rect == map->rect) map_frame = s.color == ui::theme::e(6) && s.width == 1;
      // Any fill or frame exactly on this segment counts, whatever its colour.
      if (s.rect == layout->rect && (s.kind == Shape::FillRect || s.kind == Shape::StrokeRect)) layout_fill = true;
    }
    EXPECT_TRUE(strip) << light;
    EXPECT_TRUE(map_fill) << light;
    EXPECT_TRUE(map_frame) << light;
    EXPECT_FALSE(layout_fill) << "the other segment has no fill and no frame";
    EXPECT_EQ(map->rect.size(), (ui::Vec2{62, 20}));
    // The strip starts at 8 and its edge is 2 wide, which puts the first segment at 10. The
    // segment's height of 20 with 2 above and below gives the strip's 24.
    EXPECT_EQ(layout->rect.min, (ui::Vec2{10, 10}));
    EXPECT_EQ(map->color, ui::theme::e(7));
    EXPECT_EQ(layout->color, ui::theme::e(8));
  }
  // The theme outlasts the test, so it is put back for those that run later.
  ui::theme::set_light(false);
}

}  // namespace
}  // namespace sk::map
