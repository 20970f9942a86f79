#include "app/ui/ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app/ui/recording.h"
#include "app/ui/widgets.h"

namespace sk::ui {
namespace {

void sample(Ui& ui, int& clicks) {
  ui.label("Title", {.size = 14});
  ui.horizontal([&](Ui& row) {
    if (row.button("Save").clicked) ++clicks;
    row.button("Undo");
    row.button("Undo");
  });
  ui.label("a long paragraph that wraps at the available width of its region", {.wrap = true});
}

TEST(Ui, MeasuringLaysOutLikeDrawingAndSubmitsNothing) {
  Recorder rec;
  int clicks = 0;
  auto in_region = [&](Ui& ui) {
    Ui region(ui.context(), {{0, 0}, {200, 600}}, ui.style(), false, 0, 7);
    sample(region, clicks);
  };
  rec.frame(in_region);
  ASSERT_TRUE(rec.click("Save"));
  Vec2 measured;
  Rect drawn;
  rec.frame([&](Ui& ui) {
    Ui region(ui.context(), {{0, 0}, {200, 600}}, ui.style(), false, 0, 7);
    std::size_t before = rec.backend().items.size();
    measured = region.measure([&](Ui& m) { sample(m, clicks); });
    EXPECT_EQ(rec.backend().items.size(), before);
    EXPECT_TRUE(rec.backend().shapes.empty());
    EXPECT_EQ(clicks, 0) << "a measuring pass takes no click";
    sample(region, clicks);
    drawn = region.used();
  });
  EXPECT_EQ(measured, drawn.size());
  EXPECT_EQ(clicks, 1) << "the queued click reached the real pass";
  rec.frame(in_region);
  EXPECT_EQ(clicks, 1) << "a click lasts one frame";
}

TEST(Ui, RepeatedLabelsGetTheirOwnIds) {
  Recorder rec;
  int clicks = 0;
  rec.frame([&](Ui& ui) { sample(ui, clicks); });
  auto undos = rec.find_all("Undo");
  ASSERT_EQ(undos.size(), 2u);
  EXPECT_NE(undos[0]->id, undos[1]->id);
  EXPECT_LT(undos[0]->rect.max.x, undos[1]->rect.min.x) << "a row goes left to right";
  EXPECT_EQ(undos[1]->rect.min.x - undos[0]->rect.max.x, 8) << "item spacing";
}

TEST(Ui, TabWalksTheFocusAndSpacePressesInTheSameFrame) {
  Recorder rec;
  bool on = true;
  std::string shown;
  auto body = [&](Ui& ui) {
    ui.button("Open");
    widgets::toggle(ui, on, "Sharing");
    shown = on ? "Sharing" : "Paused";
    ui.label(shown);
  };
  rec.frame(body);
  rec.key(Key::Tab);
  rec.frame(body);
  EXPECT_EQ(rec.context().focused(), rec.find("Open")->id);
  rec.key(Key::Tab);
  rec.frame(body);
  EXPECT_EQ(rec.context().focused(), rec.find("Sharing", ItemKind::Switch)->id);
  rec.key(Key::Space);
  rec.frame(body);
  EXPECT_FALSE(on);
  EXPECT_TRUE(rec.has("Paused"));
  rec.key(Key::Tab, true);
  rec.frame(body);
  EXPECT_EQ(rec.context().focused(), rec.find("Open")->id) << "shift+Tab goes back";
}

TEST(Ui, MenusOpenCloseAndPick) {
  Recorder rec;
  int picked = 0;
  auto body = [&](Ui& ui) {
    ui.menu_button("More", [&](Ui& m) {
      if (m.menu_item("Forget").clicked) ++picked;
      m.menu_item("Disabled", false);
    });
    ui.button("Plain");
  };
  rec.frame(body);
  EXPECT_FALSE(rec.has("Forget"));
  // The record tells a button that opens a menu from one that acts at once.
  EXPECT_TRUE(rec.find("More", ItemKind::Button)->opens_menu);
  EXPECT_FALSE(rec.find("Plain", ItemKind::Button)->opens_menu);
  rec.click("More");
  rec.frame(body);
  rec.frame(body);
  ASSERT_TRUE(rec.has("Forget"));
  EXPECT_EQ(rec.find("Forget")->layer, 1);
  EXPECT_FALSE(rec.find("Disabled")->enabled);
  EXPECT_FALSE(rec.click("Disabled"));
  rec.click("Forget");
  rec.frame(body);
  EXPECT_EQ(picked, 1);
  rec.frame(body);
  EXPECT_FALSE(rec.has("Forget")) << "picking closes the menu";
}

TEST(Ui, PopupTakesThePointerFromWhatLiesUnderIt) {
  Recorder rec;
  int under = 0;
  auto body = [&](Ui& ui) {
    ui.menu_button("More", [&](Ui& m) { m.menu_item("Entry"); });
    if (ui.button("Under the menu").clicked) ++under;
  };
  rec.frame(body);
  rec.click("More");
  rec.frame(body);
  rec.frame(body);
  const ItemRecord* entry = rec.find("Entry");
  const ItemRecord* below = rec.find("Under the menu");
  ASSERT_TRUE(entry && below);
  // Press where both overlap: the menu's entry wins.
  Vec2 p{entry->rect.min.x + 2, std::max(entry->rect.min.y, below->rect.min.y) + 1};
  ASSERT_TRUE(below->rect.contains(p) && entry->rect.contains(p));
  // Also on the menu's margin, where no entry is.
  Rect box = rec.context().popup_rect();
  Vec2 margin{box.min.x + 2, below->rect.min.y + 1};
  ASSERT_TRUE(box.contains(margin) && below->rect.contains(margin) && !entry->rect.contains(margin));
  for (Vec2 at : {p, margin}) {
    rec.press(at);
    rec.frame(body);
    rec.release();
    rec.frame(body);
  }
  EXPECT_EQ(under, 0);
}

TEST(Ui, ASubmenuMarkShowsWhichWayItOpens) {
  Recorder rec;
  auto body = [&](Ui& ui) {
    ui.menu_button("More", [&](Ui& m) { m.submenu("Info", [&](Ui& s) { s.label("Inside"); }); });
  };
  rec.frame(body);
  rec.click("More");
  rec.frame(body);
  // The mark's extent across and down, drawn after the entry's text.
  auto mark = [&]() -> std::optional<Vec2> {
    const ItemRecord* info = rec.find("Info", ItemKind::MenuButton);
    if (!info) return std::nullopt;
    for (const Shape& s : rec.shapes()) {
      if (s.kind != Shape::Convex || !info->rect.contains(s.points.front())) continue;
      Vec2 lo = s.points.front(), hi = lo;
      for (Vec2 q : s.points) lo = {std::min(lo.x, q.x), std::min(lo.y, q.y)}, hi = {std::max(hi.x, q.x), std::max(hi.y, q.y)};
      return hi - lo;
    }
    return std::nullopt;
  };
  auto closed = mark();
  ASSERT_TRUE(closed);
  EXPECT_GE(closed->y, 8) << "as tall as the text's capitals, not a dot";
  EXPECT_LT(closed->x, closed->y) << "pointing right";
  rec.click("Info");
  rec.frame(body);
  ASSERT_TRUE(rec.has("Inside"));
  auto open = mark();
  ASSERT_TRUE(open);
  EXPECT_GE(open->x, 8);
  EXPECT_LT(open->y, open->x) << "pointing down";
}

TEST(Ui, PointerClickNeedsPressAndReleaseOnTheItem) {
  Recorder rec;
  int clicks = 0;
  auto body = [&](Ui& ui) {
    if (ui.button("Go").clicked) ++clicks;
  };
  rec.frame(body);
  rec.hover("Go");
  rec.frame(body);
  rec.input().primary_pressed = rec.input().primary_down = true;
  rec.frame(body);
  EXPECT_EQ(clicks, 0);
  rec.input().primary_released = true;
  rec.input().primary_down = false;
  rec.frame(body);
  EXPECT_EQ(clicks, 1);
}

TEST(Ui, HoverTextIsRecordedAndShownAfterARest) {
  Recorder rec;
  auto body = [&](Ui& ui) { ui.hover_text(ui.button("Info"), "More about it"); };
  rec.frame(body);
  EXPECT_EQ(rec.find("Info")->hover_text, "More about it");
  rec.hover("Info");
  rec.frame(body);
  rec.frame(body);
  EXPECT_TRUE(rec.context().wants_repaint()) << "the tooltip is due";
  rec.advance(0.6);
  rec.frame(body);
  bool shown = false;
  for (const auto& s : rec.shapes())
    if (s.kind == Shape::Text && s.text == "More about it" && s.layer == 2) shown = true;
  EXPECT_TRUE(shown);
}

TEST(Ui, TypingGoesToTheFieldFoundByItsHint) {
  Recorder rec;
  std::string name = "Desk";
  auto body = [&](Ui& ui) { ui.text_field("name", name, 200, "Computer name"); };
  rec.frame(body);
  ASSERT_TRUE(rec.type("Computer name", " 2"));
  rec.frame(body);
  EXPECT_EQ(name, "Desk 2");
  EXPECT_EQ(rec.find("Desk 2", ItemKind::Field)->rect.width(), 200);
}

TEST(Ui, BadSizesAndHugeTextsDrawWithoutHarm) {
  Recorder rec;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::string huge(200000, 'x');
  rec.frame([&](Ui& ui) {
    ui.allocate({nan, inf}, Sense::Click, "bad");
    ui.add_space(nan);
    ui.set_min_width(-inf);
    ui.label(huge, {.wrap = true});
    float v = nan;
    ui.slider("s", v, 0, 1);
    EXPECT_EQ(v, 0);
    ui.scroll_area("area", nan, [&](Ui& a) { a.label("inside"); });
    ui.button("after");
  });
  const ItemRecord* after = rec.find("after");
  ASSERT_TRUE(after);
  EXPECT_TRUE(std::isfinite(after->rect.min.y));
}

// A row's items share its middle line, nested groups too, and a wrapped row moves a
// whole group to the next line before drawing it; a top row keeps the old rule.
TEST(Ui, RowsCentreTheirItemsOnEachLine) {
  Recorder rec({200, 600});
  auto mid = [&](std::string_view text) { return rec.find(text)->rect.center().y; };
  rec.frame([&](Ui& ui) {
    ui.horizontal([&](Ui& row) {
      row.label("unit", {.size = 11.5f});
      row.allocate({40, 40}, Sense::Hover, "tall");
      row.vertical([&](Ui& col) { col.label("pair"); });
      row.button("Go");
    });
  });
  const ItemRecord* go = rec.find("Go");
  float line = go->rect.center().y;
  EXPECT_FLOAT_EQ(line, 20) << "the 40-point item sets the line";
  EXPECT_FLOAT_EQ(mid("unit"), line);
  EXPECT_FLOAT_EQ(mid("pair"), line) << "a nested group is placed centred before it draws";

  rec.frame([&](Ui& ui) {
    ui.horizontal_top([&](Ui& row) {
      row.label("mark");
      row.vertical([&](Ui& col) {
        col.button("first");
        col.button("second");
      });
    });
  });
  EXPECT_FLOAT_EQ(rec.find("mark")->rect.min.y, 0);

  // Buttons drawn in scopes of their own (groups) in a row that wraps at 200 points.
  rec.frame([&](Ui& ui) {
    ui.horizontal_wrapped([&](Ui& row) {
      for (const char* t : {"Watch", "Use as a screen", "Mouse & keyboard"}) widgets::button(row, t, true, false);
      row.label("note", {.size = 9});
    });
  });
  std::vector<const ItemRecord*> drawn;
  for (const char* t : {"Watch", "Use as a screen", "Mouse & keyboard", "note"}) drawn.push_back(rec.find(t));
  for (const ItemRecord* it : drawn) {
    ASSERT_TRUE(it);
    EXPECT_LE(it->rect.max.x, 200) << it->text;
  }
  EXPECT_GT(drawn[2]->rect.min.y, drawn[0]->rect.max.y) << "the third button went to a new line";
  EXPECT_FLOAT_EQ(drawn[3]->rect.center().y, drawn[2]->rect.center().y) << "centred on its own line";
}

// A row that fills from its right end: what is drawn first ends at the edge,
// groups keep their own order inside, and the area takes the rest of the row.
TEST(Ui, ARightToLeftAreaFillsFromTheRightEnd) {
  Recorder rec({300, 200});
  Rect area;
  Vec2 measured;
  auto body = [&](Ui& r) {
    r.button("Last");
    widgets::button(r, "Mid", true, false);  // a group of its own
    r.add_space(10);
    r.horizontal([&](Ui& g) {
      g.label("a");
      g.label("b");
    });
    r.allocate({10, 40}, Sense::Hover, "tall");
  };
  rec.frame([&](Ui& ui) {
    ui.horizontal([&](Ui& row) {
      row.label("left");
      area = row.right_to_left([&](Ui& r) {
        measured = r.measure(body);
        body(r);
        EXPECT_FLOAT_EQ(r.used().width(), measured.x) << "measured as it is drawn";
      });
    });
  });
  const ItemRecord *last = rec.find("Last"), *mid = rec.find("Mid"), *a = rec.find("a"), *b = rec.find("b"),
                   *left = rec.find("left");
  ASSERT_TRUE(last && mid && a && b && left);
  const float gap = rec.style.item_spacing.x;
  EXPECT_FLOAT_EQ(last->rect.max.x, 300) << "the first one drawn ends at the right edge";
  EXPECT_FLOAT_EQ(mid->rect.max.x, last->rect.min.x - gap);
  EXPECT_LT(a->rect.max.x, b->rect.min.x) << "a group inside reads left to right";
  EXPECT_FLOAT_EQ(b->rect.max.x, mid->rect.min.x - gap - 10) << "space goes leftwards";
  EXPECT_FLOAT_EQ(last->rect.center().y, 20) << "centred on the row's tallest item";
  EXPECT_FLOAT_EQ(a->rect.center().y, 20);
  EXPECT_FLOAT_EQ(area.min.x, left->rect.max.x + gap);
  EXPECT_FLOAT_EQ(area.max.x, 300) << "the area takes the rest of the row";
  EXPECT_GT(measured.x, 0);

  // Content wider than the area starts at the area's left end, as a left-to-right row would.
  rec.frame([&](Ui& ui) {
    ui.horizontal([&](Ui& row) {
      row.allocate({250, 10}, Sense::Hover, "wide");
      area = row.right_to_left(body);
    });
  });
  EXPECT_FLOAT_EQ(area.min.x, 250 + gap);
  EXPECT_FLOAT_EQ(area.width(), measured.x) << "as wide as its content";
  for (const ItemRecord& it : rec.items()) EXPECT_GE(it.rect.min.x, area.min.x) << it.text << " over what is at its left";
  EXPECT_FLOAT_EQ(rec.find("a")->rect.min.x, area.min.x + 10 + gap) << "right after the tall one, the leftmost";
  EXPECT_FLOAT_EQ(rec.find("Last")->rect.max.x, area.max.x);
}

// A wrapping text given exactly the width it was measured at stays on one line, on
// a backend whose wrap breaks a line that fits to the hair, as a real font's can.
TEST(Ui, AWrappingTextKeepsToOneLineInTheWidthItWasMeasuredAt) {
  struct TightWrap : RecordingBackend {
    Vec2 measure_text(std::string_view t, float size, Family family, float wrap) override {
      return RecordingBackend::measure_text(t, size, family, wrap > 0 ? wrap - 0.01f : wrap);
    }
  } backend;
  Context ctx(backend);
  const std::string note = "what is on it moves to Birch";
  Vec2 one_line = backend.measure_text(note, 11.5f, Family::Proportional, 0);
  Ui& ui = ctx.begin_frame({}, {{0, 0}, {500, 500}}, Style{});
  Ui exact(ctx, Rect::from_size({0, 0}, {one_line.x, 100}), ui.style(), false, 0, 3);
  Response r = exact.label(note, {.size = 11.5f, .wrap = true});
  ctx.end_frame();
  EXPECT_FLOAT_EQ(r.rect.height(), one_line.y);
}

// A frame that moves a scroll area drew its content where it was, so it asks for the
// next one: without it the page would show the wheel's turn only at the next event.
TEST(Ui, AScrollAreaTheWheelMovedAsksForTheFrameThatShowsIt) {
  Recorder rec;
  auto frame = [&](float wheel) {
    rec.input().pointer = Vec2{100, 100};
    rec.input().scroll = {0, wheel};
    rec.frame([&](Ui& ui) {
      ui.scroll_area("area", 200, [&](Ui& a) {
        a.label("first");
        a.add_space(1000);
      });
    });
    return rec.context().wants_repaint();
  };
  struct Case {
    const char* what;
    float wheel;
    bool repaint;
    float first;  // where the frame after it draws the first label
  };
  const Case cases[] = {
      {"a still wheel", 0, false, 0},
      {"a notch down", -1, true, -40},
      {"the frame that shows it", 0, false, -40},
      {"a notch up, back to the top", 1, true, 0},
      {"up at the top, where it cannot go", 1, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame(c.wheel), c.repaint) << c.what;
    frame(0);
    EXPECT_EQ(rec.find("first")->rect.min.y, c.first) << c.what;
  }
}

// A held scroll area: the wheel and scroll_here do not move it, and it ends where its content does.
TEST(Ui, AHeldScrollAreaStaysPutWithinItsContent) {
  Recorder rec;
  float gap = 1000;
  float held = 250;
  bool ask = false;
  // Its view is 200 points high from y = 0; the person turns the wheel in every frame.
  auto frame = [&] {
    rec.input().pointer = Vec2{100, 100};
    rec.input().scroll = {0, -3};
    rec.frame([&](Ui& ui) {
      ui.scroll_area(
          "area", 200,
          [&](Ui& a) {
            a.label("first");
            if (std::exchange(ask, false)) a.scroll_here();
            a.add_space(gap);
            a.label("last");
          },
          held);
    });
  };
  auto first = [&] { return rec.find("first")->rect.min.y; };
  auto last = [&] { return rec.find("last")->rect.max.y; };
  frame();
  frame();
  EXPECT_EQ(first(), -250);
  ask = true;
  frame();
  frame();
  EXPECT_EQ(first(), -250);
  held = 5000;
  frame();
  EXPECT_EQ(last(), 200) << "the end";
  gap = 400;
  frame();
  frame();
  EXPECT_EQ(last(), 200) << "the new end";
  held = -40;
  frame();
  EXPECT_EQ(first(), 0);
}

// What a scroll area has scrolled out of its view takes no pointer: a click on a bar above the
// area, where a button of the page lies hidden under it, is the bar's.
TEST(Ui, AScrolledAreaTakesNoClickOutsideItsView) {
  Recorder rec;
  int bar = 0, hidden = 0;
  std::optional<float> held;
  auto body = [&](Ui& ui) {
    if (ui.button("Network map").clicked) ++bar;
    ui.scroll_area(
        "page", 200,
        [&](Ui& a) {
          a.add_space(300);
          if (a.button("A switch far down the page").clicked) ++hidden;
          a.add_space(1000);
        },
        held);
  };
  rec.frame(body);
  const Rect top = rec.find("Network map")->rect;
  // Held so that the page's button lies just where the bar's does.
  held = rec.find("A switch far down the page")->rect.min.y - top.min.y;
  rec.frame(body);
  const Rect under = rec.find("A switch far down the page")->rect;
  ASSERT_EQ(under.min.y, top.min.y);
  ASSERT_TRUE(under.contains(top.center()));
  rec.press(top.center());
  rec.frame(body);
  rec.release();
  rec.frame(body);
  EXPECT_EQ(hidden, 0) << "the button scrolled out of view took the click";
  EXPECT_EQ(bar, 1);
}

// Keeps the clip each fill was drawn under.
struct ClipRecorder : RecordingBackend {
  std::vector<std::optional<Rect>> clips;  // one per fill_rect
  std::vector<Rect> open;
  void push_clip(Rect r, int) override { open.push_back(r); }
  void pop_clip(int) override { open.pop_back(); }
  void fill_rect(Rect r, Color c, float radius, int layer) override {
    RecordingBackend::fill_rect(r, c, radius, layer);
    clips.push_back(open.empty() ? std::nullopt : std::optional<Rect>(open.back()));
  }
};

// Whole pixels as OpenGL's scissor and viewport take a rectangle in points:
// corner and size truncated, rows counted from the bottom of a frame kH high.
constexpr int kH = 613;
struct PixelBox {
  int x0, y0, x1, y1;
  PixelBox(Rect r, float s) : x0(int(r.min.x * s)), x1(x0 + int(r.width() * s)) {
    const int bottom = int(float(kH) - r.max.y * s);
    y1 = kH - bottom;
    y0 = y1 - int(r.height() * s);
  }
  bool has(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

TEST(Painter, FillAroundAHoleLeavesNoPixelOutsideItUndrawnAndSkipsItsInside) {
  for (float s : {1.f, 1.25f, 1.5f, 2.f}) {
    const Rect area{{0.3f, 20.6f}, {301.7f, 240.2f}};
    const Rect hole{{40.45f, 31.35f}, {250.9f, 200.55f}};  // the opaque picture drawn later
    ClipRecorder b;
    Painter(&b, 0).fill_rect_around(area, hole, kBlack, 6);
    ASSERT_FALSE(b.shapes.empty());
    for (std::size_t i = 0; i < b.shapes.size(); ++i) {
      EXPECT_EQ(b.shapes[i].rect, area) << "every band draws the same fill";
      EXPECT_EQ(b.shapes[i].radius, 6);
      ASSERT_TRUE(b.clips[i]) << "each under a clip";
    }
    const PixelBox cover(hole, s);
    int skipped = 0;
    for (int y = 0; y < int(area.max.y * s) + 2; ++y)
      for (int x = 0; x < int(area.max.x * s) + 2; ++x) {
        const Vec2 centre{(x + 0.5f) / s, (y + 0.5f) / s};
        if (!area.contains(centre)) continue;
        bool drawn = false;
        for (const auto& c : b.clips) drawn = drawn || PixelBox(*c, s).has(x, y);
        if (!drawn) {
          ++skipped;
          ASSERT_TRUE(cover.has(x, y)) << "pixel " << x << "," << y << " at scale " << s << " is left bare";
        }
        if (hole.shrink(5).contains(centre)) {
          EXPECT_FALSE(drawn) << x << "," << y << " is drawn under the picture";
        }
      }
    EXPECT_GT(skipped, 0);
  }
}

TEST(Painter, FillAroundIsOneFillWhenItCannotBeSplit) {
  const Rect area{{0, 0}, {100, 100}};
  for (auto [hole, colour] : {std::pair{Rect{{20, 20}, {80, 80}}, Color{0, 0, 0, 200}},  // bands would overlap
                              std::pair{Rect{}, kBlack}, std::pair{Rect{{150, 150}, {200, 200}}, kBlack}}) {
    ClipRecorder b;
    Painter(&b, 0).fill_rect_around(area, hole, colour);
    ASSERT_EQ(b.shapes.size(), 1u);
    EXPECT_EQ(b.shapes[0].rect, area);
    EXPECT_FALSE(b.clips[0]);
  }
}

}  // namespace
}  // namespace sk::ui
