/*
 * Drives the layout map through a recorder that feeds it input and keeps the shapes and items it
 * draws, with no real window. The Map fixture holds the view, the map's state and the requests
 * sent, and its helpers draw a frame after each input, because the map reacts to input while it
 * draws. The tests cover fitting, painting, dragging, selecting, zooming, extreme coordinates and
 * the right-click menu. Many start from l_layout, an 800 x 600 canvas with three computers at a
 * fitted scale of about 0.177.
 */
#include "app/pages/maps/layout_map.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "app/ui/recording.h"
#include "app/ui/theme.h"
#include "core/engine/layout.h"

namespace sk::editor {
namespace {
using ui::Vec2;

// Monitors stand side by side, 1920 apart and relative to the computer, so two of them span 0 to
// 3840 before the offset is added.
ui::Placed computer(std::string id, std::string name, std::int32_t x, std::int32_t y, int monitors = 1) {
  ui::Placed p;
  p.info.id = std::move(id);
  p.info.name = std::move(name);
  for (int i = 0; i < monitors; ++i) p.info.monitors.push_back({"Display", {1920 * i, 0, 1920, 1080}});
  p.offset = {x, y};
  return p;
}

// State lives on between draws as it would in the window, while out is fresh for each one. sent
// gathers the requests of all draws, so a test can tell a request sent once from one repeated.
struct Map {
  ui::Recorder rec{{800, 600}};
  ui::View v;
  LayoutMapState st;
  LayoutMapActions out;
  std::vector<ipc::Request> sent;

  void draw() {
    out = {};
    rec.frame([&](ui::Ui& ui) { draw_layout_map(out, st, ui, v, std::nullopt); });
    for (auto& r : out.requests) sent.push_back(r);
  }
  const ui::ItemRecord* node(std::string_view name) const { return rec.find(name, ui::ItemKind::Custom); }
  // The most used fill colour of the shapes covering a point, topmost last.
  std::optional<ui::Color> fill_at(Vec2 p) const {
    std::optional<ui::Color> c;
    // A later match replaces an earlier one, so the answer is the last rectangle filled over the
    // point. Strokes, circles and text are passed over.
    for (const auto& s : rec.shapes())
      if (s.kind == ui::Shape::FillRect && s.rect.contains(p)) c = s.color;
    return c;
  }
  void press(Vec2 at) {
    rec.press(at);
    draw();
  }
  void move(Vec2 to) {
    rec.move(to);
    draw();
  }
  void release() {
    rec.release();
    draw();
  }
};

// This computer at (0,0), B right of it, C below B: an L with its corner under this computer.
Map l_layout() {
  Map m;
  m.v.engine.local.id = "self";
  m.v.engine.placed = {computer("self", "Here", 0, 0), computer("b", "B", 1920, 0), computer("c", "C", 1920, 1080)};
  // B alone is listed as a peer, which leaves C placed but not connected.
  m.v.engine.peers["b"].name = "B";
  return m;
}

TEST(LayoutMap, FitsAndPaintsTheLayout) {
  // The theme is shared by the whole process and read at each draw, so it is set before drawing
  // and put back at the end for the tests that follow.
  ui::theme::set_light(true);
  Map m = l_layout();
  m.draw();
  // Two or more computers: margins 120, bounds 3840 x 2160.
  EXPECT_FLOAT_EQ(m.st.scale, std::min((800.f - 120) / 3840, (600.f - 120) / 2160));
  const auto* self = m.node("Here");
  const auto* b = m.node("B");
  const auto* c = m.node("C");
  ASSERT_TRUE(self && b && c);
  // This computer's column and C's row meet in the one quarter of the bounds that no monitor
  // covers.
  Vec2 corner{self->rect.center().x, c->rect.center().y};
  EXPECT_EQ(m.fill_at(corner), (ui::Color{233, 235, 241, 255})) << "the canvas where the L has no screen";
  // Red, for instance: 233 + (59 - 233) * 0.15 = 206.9, recorded as 207.
  EXPECT_EQ(m.fill_at(self->rect.center()), (ui::Color{207, 213, 238, 255})) << "15 % toward this computer's blue";
  EXPECT_EQ(m.fill_at(b->rect.center()), ui::theme::blend({233, 235, 241, 255}, {11, 125, 79, 255}, 0.15f));
  // The colour as it stands in the palette, alpha 90 included: a computer that is not connected is
  // not blended with the background.
  EXPECT_EQ(m.fill_at(c->rect.center()), (ui::Color{188, 195, 208, 90})) << "not connected";
  ui::theme::set_light(false);
}

TEST(LayoutMap, EmptyMapFitsTheDefaultArea) {
  Map m;
  m.draw();
  // With nothing placed the margins are 160 and 220, so the scale is min(640 / 1920, 380 / 1080),
  // about 0.333.
  EXPECT_FLOAT_EQ(m.st.scale, std::min((800.f - 160) / 1920, (600.f - 220) / 1080));
  EXPECT_TRUE(m.sent.empty());
  m.v.engine.local.id = "self";
  // Going from no computers to one changes the count, which makes the map fit again without being
  // asked.
  m.v.engine.placed = {computer("self", "Here", 0, 0)};
  m.draw();
  bool hint = false;
  for (const auto& s : m.rec.shapes()) hint = hint || s.text == "Only this computer so far";
  EXPECT_TRUE(hint);
}

// The empty map speaks of signing in only in a build that has it.
TEST(LayoutMap, EmptyMapHintLeavesSignInOutOfABuildWithoutIt) {
  for (ui::AccountState state : {ui::AccountState::Unconfigured, ui::AccountState::SignedOut}) {
    Map m;
    m.v.account.state = state;
    m.v.engine.local.id = "self";
    m.v.engine.placed = {computer("self", "Here", 0, 0)};
    m.draw();
    std::string line;
    for (const auto& s : m.rec.shapes())
      if (s.text.starts_with("Pair one from the list")) line = s.text;
    EXPECT_EQ(line, state == ui::AccountState::Unconfigured
                        ? "Pair one from the list."
                        : "Pair one from the list, or sign both in to the same Google account.");
  }
}

TEST(LayoutMap, DropSnapsAndSendsOnce) {
  Map m = l_layout();
  m.draw();
  for (const char* name : {"Here", "B", "C"})
    EXPECT_EQ(m.node(name)->hover_text, "Drag to place it \u00B7 right-click for what it can do") << name;
  Vec2 start = m.node("C")->rect.center();
  m.press(start);
  // Pressed but not yet moved, so the cursor still offers a drag rather than showing one.
  EXPECT_EQ(m.rec.context().cursor(), ui::CursorShape::Grab);
  // 10 layout points past this computer's right edge, in screen points.
  float dx = (1930 - 1920) * m.st.scale;
  m.move(start + Vec2{40, 12});  // past the toolkit's drag threshold, then back
  m.move(start + Vec2{dx, 0});
  EXPECT_TRUE(m.sent.empty()) << "nothing while the drag lasts";
  EXPECT_EQ(m.st.dragging, "c");
  EXPECT_EQ(m.rec.context().cursor(), ui::CursorShape::Grabbing);
  m.release();
  ASSERT_EQ(m.sent.size(), 1u);
  // Let go at x 1930, C is 10 units from the edge at 1920. The snap reach at this scale is 28 /
  // 0.177, about 158, so it is pulled back to where it started.
  EXPECT_EQ(m.sent[0], ipc::Request(ipc::req::MoveDevice{"c", {1920, 1080}}));
  // One more frame after the release shows that the request is not sent again.
  m.draw();
  EXPECT_EQ(m.sent.size(), 1u);
  EXPECT_FALSE(m.st.dragging);
}

TEST(LayoutMap, ADragWhoseComputerGoesSendsNothing) {
  Map m = l_layout();
  m.draw();
  Vec2 start = m.node("C")->rect.center();
  m.press(start);
  m.move(start + Vec2{40, 0});
  // C is last in the list, so this takes away the computer being dragged while the button is still
  // down.
  m.v.engine.placed.pop_back();
  m.st.fitted_count = 2;  // keep the fit, only the computer goes
  m.move(start + Vec2{50, 0});
  m.release();
  EXPECT_TRUE(m.sent.empty());
}

TEST(LayoutMap, ClicksSelectAndDeselect) {
  Map m = l_layout();
  m.draw();
  Vec2 b = m.node("B")->rect.center();
  m.press(b);
  m.release();
  EXPECT_EQ(m.st.selected, "b");
  m.press(b);
  m.release();
  EXPECT_FALSE(m.st.selected) << "a click on the selected computer deselects it";
  // Selects B again, so that the canvas steps below start with a selection to keep or lose.
  m.press(b);
  m.release();
  // A drag on the canvas pans and keeps the selection; a click there clears it.
  Vec2 empty{20, 580};
  // The fitted computers span about 60 to 740 across and 109 to 491 down, so (20, 580) is bare
  // canvas.
  Vec2 pan = m.st.pan;
  m.press(empty);
  m.move(empty + Vec2{30, -10});
  // The press has moved more than 3 points, so this release ends a pan and is not taken as a click
  // on the canvas.
  m.release();
  EXPECT_EQ(m.st.selected, "b");
  EXPECT_NEAR(m.st.pan.x - pan.x, 30, 0.01);
  m.press(empty);
  m.release();
  EXPECT_FALSE(m.st.selected);
}

TEST(LayoutMap, ZoomStaysInBoundsAndButtonsRefit) {
  Map m = l_layout();
  m.draw();
  m.rec.input().pointer = Vec2{400, 300};
  // Ten lines multiply the scale by exp(0.8), about 2.2, so the limit of 3 is met within a few
  // turns and the rest push against it. The way down to 0.01 works alike.
  for (int i = 0; i < 200; ++i) {
    m.rec.input().scroll = {0, 10};
    m.draw();
  }
  EXPECT_FLOAT_EQ(m.st.scale, 3.0f);
  for (int i = 0; i < 400; ++i) {
    m.rec.input().scroll = {0, -10};
    m.draw();
  }
  EXPECT_FLOAT_EQ(m.st.scale, 0.01f);
  ASSERT_TRUE(m.rec.click("\u229E"));
  m.draw();
  ASSERT_EQ(m.sent.size(), 1u);
  EXPECT_EQ(m.sent[0], ipc::Request(ipc::req::AutoArrange{}));
  // The button just marks the map as not fitted; the scale changes in a later draw.
  m.draw();
  EXPECT_LT(m.st.scale, 1.0f) << "fitted again";
  ASSERT_TRUE(m.rec.click("Map"));
  m.draw();
  EXPECT_EQ(m.out.tab, 1);
}

// A pinch or the wheel turned with Ctrl held comes as the toolkit's zoom: it
// scales the map about the pointer, and the Ctrl wheel's turn does not count again.
TEST(LayoutMap, TheToolkitsZoomScalesTheMapAboutThePointer) {
  Map m = l_layout();
  m.draw();
  const Vec2 at{300, 250};
  m.rec.input().pointer = at;
  m.draw();
  const float before = m.st.scale;
  // The layout point under the pointer, which is to_screen turned round for a canvas whose corner
  // is at 0.
  auto under_pointer = [&] { return (at - m.st.pan) * (1 / m.st.scale); };
  const Vec2 spot = under_pointer();
  m.rec.input().zoom = 2;
  m.draw();
  EXPECT_FLOAT_EQ(m.st.scale, before * 2);
  EXPECT_NEAR(under_pointer().x, spot.x, 0.05f);
  EXPECT_NEAR(under_pointer().y, spot.y, 0.05f);
  m.draw();
  EXPECT_FLOAT_EQ(m.st.scale, before * 2) << "the zoom is one frame's";
  // The zoom undoes the doubling exactly. If the scroll counted as well, the scale would end up
  // lower by another factor of exp(-0.08).
  m.rec.input().zoom = 0.5f;
  m.rec.input().scroll = {0, -1};
  m.draw();
  EXPECT_FLOAT_EQ(m.st.scale, before) << "a Ctrl wheel's turn counts once";
  m.rec.input().scroll = {0, 1};
  m.draw();
  EXPECT_FLOAT_EQ(m.st.scale, before * std::exp(0.002f * 40)) << "a plain turn";
}

TEST(LayoutMap, FarCoordinatesSaturate) {
  Map m;
  m.v.engine.local.id = "self";
  ui::Placed far = computer("x", "Far", INT32_MAX - 10, INT32_MIN + 5, 2);
  // Position and size are both at the limit, so the right and bottom edges would overflow without
  // saturating arithmetic.
  far.info.monitors[1].rect = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
  m.v.engine.placed = {computer("self", "Here", 0, 0), far};
  m.draw();
  RawRect b = fit_bounds(far.info, m.v.engine.placed);
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(layout::right(b), INT32_MAX);
  // 1e30 / 0.01 is held at INT32_MAX and adding it to a start already there stays there, while the
  // NaN counts as no movement.
  EXPECT_EQ(drag_offset({INT32_MAX, 0}, {1e30f, std::nanf("")}, 0.01f), (RawOffset{INT32_MAX, 0}));
}

TEST(LayoutMap, MonitorsShownElsewhereAreLeftOut) {
  std::vector<ui::Placed> placed = {computer("a", "A", 0, 0, 2), computer("b", "B", 3840, 0)};
  // B's one monitor shows A's screen 1, the second of the two because screens count from 0.
  placed[1].info.monitors[0].shows = Shown{"a", 1};
  auto a = arrangement_rects(placed[0].info, placed);
  ASSERT_EQ(a.size(), 1u) << "screen 1 is drawn where B shows it";
  auto b = arrangement_rects(placed[1].info, placed);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].shows_name, "A");
}

TEST(LayoutMapMenu, EntriesFollowTheComputer) {
  Map m = l_layout();
  m.v.status.connected["b"] = ui::Link{.direct = true};
  m.v.status.screen_decode = ui::capture::Ready{};
  m.v.engine.peers["b"].monitors = {{"d", {0, 0, 1920, 1080}}, {"e", {1920, 0, 2560, 1440}}};
  m.v.engine.peers["b"].mirroring = true;
  m.v.engine.peers["b"].id = "b";
  m.draw();
  // The press lasts for one draw, which opens the menu; the tests draw again before they read its
  // entries.
  auto right_click = [&](std::string_view name) {
    m.rec.input().pointer = m.node(name)->rect.center();
    m.rec.input().secondary_pressed = true;
    m.draw();
  };
  auto entries = [&] {
    std::vector<std::string> out;
    // Labels on layer 0 belong to the map's own controls; the menu is drawn on a higher layer.
    for (const auto& i : m.rec.items())
      if (i.layer > 0 && (i.kind == ui::ItemKind::MenuItem || i.kind == ui::ItemKind::Label)) out.push_back(i.text);
    return out;
  };
  right_click("B");
  m.draw();
  EXPECT_EQ(entries(), (std::vector<std::string>{"Send pointer", "Watch Screen 1 \u00B7 1920\u00D71080",
                                                 "Watch Screen 2 \u00B7 2560\u00D71440", "Ring"}));
  ASSERT_TRUE(m.rec.click("Watch Screen 2 \u00B7 2560\u00D71440"));
  m.draw();
  // The entry says Screen 2, but the action carries the index from 0.
  EXPECT_EQ(m.out.watch, (std::pair{std::string("b"), 1u}));

  right_click("Here");
  m.draw();
  EXPECT_EQ(entries(), (std::vector<std::string>{"The pointer is here"}));

  right_click("C");
  m.draw();
  EXPECT_EQ(entries(), (std::vector<std::string>{"Away. Its place on the desk is kept for when it is back."}));
  ui::Row c;
  c.id = "c";
  c.trust = ui::Trust::ByHand;
  c.info = DeviceInfo{};
  c.info->wake = {Wake{}};
  // The menu for C is still open, so the next draw rebuilds its entries from the new row: with a
  // way to wake it, the notice gives way to an action.
  m.v.rows = {c};
  m.draw();
  EXPECT_EQ(entries(), (std::vector<std::string>{"Wake from sleep"}));
  ASSERT_TRUE(m.rec.click("Wake from sleep"));
  m.draw();
  ASSERT_FALSE(m.sent.empty());
  EXPECT_EQ(m.sent.back(), ipc::Request(ipc::req::Wake{"c"}));
}

// B connected and watchable: its menu has "Send pointer", "Watch its screen" and "Ring",
// with separators between them.
Map watchable_b() {
  Map m = l_layout();
  m.v.status.connected["b"] = ui::Link{.direct = true};
  m.v.status.screen_decode = ui::capture::Ready{};
  m.v.engine.peers["b"].monitors = {{"d", {0, 0, 1920, 1080}}};
  m.v.engine.peers["b"].mirroring = true;
  m.draw();
  return m;
}

// The first draw takes the right-click and opens the menu, the second lays it out with its entries
// known.
void open_menu_at(Map& m, Vec2 at) {
  m.rec.input().pointer = at;
  m.rec.input().secondary_pressed = true;
  m.draw();
  m.draw();
}

TEST(LayoutMapMenu, NarrowAtThePointer) {
  Map m = watchable_b();
  Vec2 at = m.node("B")->rect.center();
  open_menu_at(m, at);
  ui::Rect box = m.rec.context().popup_rect();
  EXPECT_EQ(box.min, at) << "it opens at the pointer";
  float widest = 0;
  std::vector<const ui::ItemRecord*> entries, separators;
  for (const auto& i : m.rec.items()) {
    if (i.kind == ui::ItemKind::MenuItem) entries.push_back(&i);
    if (i.kind == ui::ItemKind::Separator) separators.push_back(&i);
  }
  ASSERT_EQ(entries.size(), 3u);
  ASSERT_EQ(separators.size(), 2u);
  // The text width at the menu's size 13 plus 16 for the padding of an entry.
  for (const auto* e : entries) widest = std::max(widest, m.rec.backend().measure_text(e->text, 13, ui::Family::Proportional, 0).x + 16);
  EXPECT_FLOAT_EQ(box.width(), widest + 12) << "its widest entry and the margins";
  for (const auto* s : separators) EXPECT_FLOAT_EQ(s->rect.width(), widest);

  // Near the right edge it is moved in, still as narrow.
  Map e = watchable_b();
  // B spans about 400 to 740 once fitted, so 200 more takes it past the right edge at 800 and x
  // 795 falls on it. The map is already fitted, so the next draw keeps this pan.
  e.st.pan.x += 200;
  e.draw();
  ASSERT_TRUE(e.node("B")->rect.contains({795, at.y}));
  open_menu_at(e, {795, at.y});
  EXPECT_FLOAT_EQ(e.rec.context().popup_rect().max.x, 800);
  EXPECT_FLOAT_EQ(e.rec.context().popup_rect().width(), widest + 12);
}

TEST(LayoutMapMenu, PressesInItReachNothingUnderIt) {
  Map m = watchable_b();
  ui::Rect b = m.node("B")->rect;
  open_menu_at(m, b.center());
  const auto* sep = m.rec.find("", ui::ItemKind::Separator);
  const auto* ring = m.rec.find("Ring", ui::ItemKind::MenuItem);
  ASSERT_TRUE(sep && ring);
  Vec2 gap = sep->rect.center(), on_ring = ring->rect.center();
  // Without this the test would prove nothing: a press beside the computer could not select or
  // drag it anyway. The 6 points are more than the 3 that turn a press into a drag.
  ASSERT_TRUE(b.contains(gap) && b.contains(on_ring + Vec2{6, 0})) << "both over the computer";

  // A press on a separator, held and moved as a drag would be.
  m.press(gap);
  m.move(gap + Vec2{6, 0});
  EXPECT_FALSE(m.st.dragging);
  m.release();
  EXPECT_FALSE(m.st.selected);
  EXPECT_TRUE(m.rec.find("Ring", ui::ItemKind::MenuItem)) << "still open";

  m.press(on_ring);
  m.move(on_ring + Vec2{6, 0});
  EXPECT_FALSE(m.st.dragging);
  m.release();
  m.draw();
  EXPECT_FALSE(m.st.selected) << "choosing an entry leaves the computer under it alone";
  // Comparing the whole list also shows that no MoveDevice went out with it.
  EXPECT_EQ(m.sent, (std::vector<ipc::Request>{ipc::req::RingPeer{"b", true}}));
  EXPECT_FALSE(m.rec.find("Ring", ui::ItemKind::MenuItem)) << "the menu closed";
}

TEST(LayoutMapMenu, NoHoverTextOverItsOwnMenu) {
  Map m = watchable_b();
  Vec2 at = m.node("B")->rect.center();
  auto hover_text_drawn = [&] {
    for (const auto& s : m.rec.shapes())
      if (s.layer == 2 && s.text.starts_with("Drag to place it")) return true;
    return false;
  };
  m.rec.input().pointer = at;
  // The clock moves on 0.3 seconds after each draw while the pointer rests, which brings up the
  // hover text by the third.
  for (int i = 0; i < 3; ++i, m.rec.advance(0.3)) m.draw();
  ASSERT_TRUE(hover_text_drawn()) << "shown after a rest while no menu is open";
  open_menu_at(m, at);
  // The menu's top-left corner is at the pointer's old place, so 4 points up and to the left is
  // outside it but still on B.
  m.rec.move(at - Vec2{4, 4});  // on the computer, just outside its menu
  for (int i = 0; i < 3; ++i, m.rec.advance(0.3)) m.draw();
  EXPECT_FALSE(hover_text_drawn());
}

TEST(LayoutMap, TheToolbarAndTabsOverTheCanvasKeepTheSelection) {
  Map m = l_layout();
  m.draw();
  m.press(m.node("B")->rect.center());
  m.release();
  ASSERT_EQ(m.st.selected, "b");
  float scale = m.st.scale;
  for (std::string_view face : {"\u26F6", "\u229E", "Map"}) {
    const auto* item = m.rec.find(face);
    ASSERT_TRUE(item) << face;
    Vec2 at = item->rect.center();
    // Set before the move so that the wheel and the pointer over the control arrive in the same
    // frame.
    m.rec.input().scroll = {0, 10};
    m.move(at);
    EXPECT_FLOAT_EQ(m.st.scale, scale) << "the wheel over " << face << " leaves the map's zoom";
    m.press(at);
    m.release();
    EXPECT_EQ(m.st.selected, "b") << face;
    m.st.fitted = true;  // the buttons refit: keep the scale to see that wheel turns leave it too
    m.st.scale = scale;
  }
  // The Map tab comes last in the loop, so out still holds the result of its release.
  EXPECT_EQ(m.out.tab, 1) << "the tab took its click";
}

}  // namespace
}  // namespace sk::editor
