#include "app/ui/widgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>

#include "app/ui/recording.h"
#include "app/ui/theme.h"

namespace sk::ui {
namespace {

struct Themed : ::testing::Test {
  void SetUp() override { theme::set_light(false); }
  void TearDown() override { theme::set_light(false); }
};

using Widgets = Themed;

TEST_F(Widgets, ButtonPaddingByKind) {
  Recorder rec;
  rec.style.interact_height = 0;
  rec.frame([&](Ui& ui) {
    widgets::button(ui, "Go", true, true);     // compact primary: 12 x 4 around 11.5-point text
    widgets::button(ui, "Plain", false, false);  // the theme's 10 x 4 around 13-point text
  });
  const ItemRecord* go = rec.find("Go");
  EXPECT_FLOAT_EQ(go->rect.width(), 2 * 11.5f * 0.5f + 24);
  EXPECT_FLOAT_EQ(go->rect.height(), 11.5f * 1.25f + 8);
  EXPECT_EQ(go->family, Family::Semibold);
  EXPECT_EQ(go->color, kWhite);
  const ItemRecord* plain = rec.find("Plain");
  EXPECT_FLOAT_EQ(plain->rect.width(), 5 * 6.5f + 20);
  EXPECT_EQ(plain->family, Family::Proportional);
  EXPECT_EQ(plain->color, rec.style.text);
}

TEST_F(Widgets, SwitchFlipsAtOnceAndItsKnobSettlesNineInsideTheEnd) {
  Recorder rec;
  bool on = false;
  bool changed = false;
  auto body = [&](Ui& ui) { changed = widgets::toggle(ui, on, "Share").changed; };
  rec.frame(body);
  const ItemRecord* sw = rec.find("Share", ItemKind::Switch);
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->rect.size(), (Vec2{32, 18}));
  rec.click("Share");
  rec.frame(body);
  EXPECT_TRUE(on);
  EXPECT_TRUE(changed);
  EXPECT_TRUE(rec.context().wants_repaint()) << "the knob is on its way";
  for (int i = 0; i < 20; ++i) {
    rec.advance(0.05);
    rec.frame(body);
  }
  EXPECT_FALSE(rec.context().wants_repaint());
  const Shape* knob = nullptr;
  for (const auto& s : rec.shapes())
    if (s.kind == Shape::FillCircle && s.radius == 6) knob = &s;
  ASSERT_TRUE(knob);
  EXPECT_FLOAT_EQ(knob->rect.center().x, rec.find("Share", ItemKind::Switch)->rect.max.x - 9);
  EXPECT_EQ(knob->color, kWhite);
}

TEST_F(Widgets, OptionRowKeepsTheSpacingAndDrawsTheHintOnlyWhenGiven) {
  Recorder rec;
  float after_plain = 0, after_hinted = 0;
  std::optional<bool> flipped;
  auto body = [&](Ui& ui) {
    widgets::option_with_hint(ui, true, "Plain", "");
    after_plain = ui.style().item_spacing.y;
    flipped = widgets::option_with_hint(ui, false, "Hinted", "Explains it");
    after_hinted = ui.style().item_spacing.y;
  };
  rec.frame(body);
  EXPECT_EQ(after_plain, 6);
  EXPECT_EQ(after_hinted, 6);
  EXPECT_TRUE(rec.has("Explains it"));
  EXPECT_EQ(rec.find_all("Explains").size(), 1u);
  EXPECT_FALSE(flipped);
  ASSERT_TRUE(rec.find("Hinted", ItemKind::Switch));
  rec.click("Hinted");  // the switch before its label
  rec.frame(body);
  EXPECT_EQ(flipped, std::optional<bool>(true));
}

TEST_F(Widgets, EmptyStatusChipIsAPillAndADot) {
  Recorder rec;
  Color amber = theme::e(12);
  rec.frame([&](Ui& ui) { widgets::status_chip(ui, "", amber, false); });
  const Shape* pill = nullptr;
  const Shape* dot = nullptr;
  for (const auto& s : rec.shapes()) {
    if (s.kind == Shape::FillRect) pill = &s;
    if (s.kind == Shape::FillCircle) dot = &s;
    EXPECT_NE(s.kind, Shape::Text);
  }
  ASSERT_TRUE(pill && dot);
  EXPECT_EQ(pill->rect.width(), 31);
  EXPECT_EQ(pill->color, theme::blend(theme::e(1), amber, 0.16f));
  EXPECT_FLOAT_EQ(dot->rect.center().x, pill->rect.min.x + 11.5f);
}

TEST_F(Widgets, CollapseArrowTurnsAQuarter) {
  Rect r{{0, 0}, {20, 20}};
  auto closed = widgets::collapse_arrow_points(r, 0);
  EXPECT_FLOAT_EQ(closed[1].x, 11.75f);  // tip to the right
  EXPECT_FLOAT_EQ(closed[1].y, 10);
  auto half = widgets::collapse_arrow_points(r, 0.5f);
  EXPECT_NEAR(half[1].x - 10, half[1].y - 10, 1e-5);  // down-right at 45 degrees
  EXPECT_GT(half[1].x, 10);
  auto open = widgets::collapse_arrow_points(r, 1);
  EXPECT_NEAR(open[1].x, 10, 1e-5);
  EXPECT_NEAR(open[1].y, 11.75f, 1e-5);
}

TEST_F(Widgets, ColoursFollowTheThemeFlagAtDrawTime) {
  struct Case {
    bool light;
    Color dot, chosen_fill, chosen_outline;
  } cases[] = {
      {false, {55, 62, 76, 255}, {37, 46, 73, 255}, {92, 124, 250, 255}},
      {true, {188, 195, 208, 255}, {224, 229, 249, 255}, {59, 91, 219, 255}},
  };
  for (const Case& c : cases) {
    theme::set_light(c.light);
    Recorder rec;
    rec.frame([&](Ui& ui) {
      widgets::separator_dot(ui);
      card_frame(ui, true, true, [](Ui& in) { in.label("Card"); });
    });
    EXPECT_EQ(rec.find("\u00B7")->color, c.dot);
    const Shape* fill = nullptr;
    const Shape* outline = nullptr;
    for (const auto& s : rec.shapes()) {
      if (s.kind == Shape::FillRect && !fill) fill = &s;
      if (s.kind == Shape::StrokeRect && !outline) outline = &s;
    }
    ASSERT_TRUE(fill && outline);
    EXPECT_EQ(fill->color, c.chosen_fill);
    EXPECT_EQ(outline->color, c.chosen_outline);
  }
}

// Body text wraps where the area does: in a column and in a row that goes on
// below, not in a plain row. Its look is the main text's in either theme.
TEST_F(Widgets, BodyTextWrapsByTheAreaAndTakesTheMainColour) {
  const std::string text(40, 'w');  // 260 points at 13 on one line
  struct Case {
    const char* area;
    std::function<void(Ui&, const std::function<void(Ui&)>&)> in;
    bool wraps;
  } cases[] = {
      {"column", [](Ui& ui, const std::function<void(Ui&)>& b) { ui.vertical(b); }, true},
      {"wrapping row", [](Ui& ui, const std::function<void(Ui&)>& b) { ui.horizontal_wrapped(b); }, true},
      {"plain row", [](Ui& ui, const std::function<void(Ui&)>& b) { ui.horizontal(b); }, false},
  };
  for (const Case& c : cases) {
    Recorder rec({120, 400});
    rec.frame([&](Ui& ui) { c.in(ui, [&](Ui& a) { widgets::body_text(a, text); }); });
    const ItemRecord* it = rec.find(text);
    ASSERT_TRUE(it) << c.area;
    EXPECT_EQ(it->rect.width() <= 120, c.wraps) << c.area;
    EXPECT_EQ(it->rect.height() > 13 * 1.25f, c.wraps) << c.area;
    EXPECT_EQ(it->size, 13) << c.area;
    EXPECT_EQ(it->family, Family::Semibold) << c.area;
  }
  for (auto [light, colour] : {std::pair{true, Color{17, 21, 28, 255}}, {false, Color{231, 234, 240, 255}}}) {
    theme::set_light(light);
    Recorder rec;
    rec.frame([&](Ui& ui) { widgets::body_text(ui, "Studio"); });
    EXPECT_EQ(rec.find("Studio")->color, colour) << light;
  }
}

TEST_F(Widgets, CardsTakeHoverColoursOnlyWhenTheyReact) {
  Recorder rec;
  auto body = [&](Ui& ui) {
    card_frame(ui, false, false, [](Ui& in) { in.label("Still"); });
    card_frame(ui, true, false, [](Ui& in) { in.label("Live"); });
  };
  rec.frame(body);
  ItemRecord still = *rec.find("Still");
  ItemRecord live = *rec.find("Live");
  EXPECT_EQ(still.rect.min, (Vec2{10, 8})) << "inner margins";
  auto fill_at = [&](Vec2 p) {
    for (const auto& s : rec.shapes())
      if (s.kind == Shape::FillRect && s.rect.contains(p)) return s.color;
    return Color{};
  };
  for (const ItemRecord& it : {still, live}) {
    rec.input().pointer = it.rect.center();
    rec.frame(body);
    rec.frame(body);
    Color want = it.text == "Live" ? theme::e(3) : theme::e(2);
    EXPECT_EQ(fill_at(it.rect.center()), want) << it.text;
  }
}

TEST_F(Widgets, SegmentedChoiceWritesTheClickedValueOnly) {
  Recorder rec;
  std::optional<std::uint8_t> slot;
  std::vector<Segment> segs = {{0, "System"}, {1, "Light"}, {2, "Dark"}};
  std::uint8_t current = 9;
  auto body = [&](Ui& ui) { segmented_choice(ui, segs, current, slot); };
  rec.frame(body);
  for (const auto& s : segs) {
    EXPECT_FALSE(rec.find(s.label)->selected);
    EXPECT_GE(rec.find(s.label)->rect.width(), 62);
  }
  EXPECT_EQ(rec.find("Light")->rect.min.x - rec.find("System")->rect.max.x, 2);
  // No padding round a label: one wider than the least width is the segment's width.
  Recorder wide;
  wide.frame([&](Ui& ui) { segmented_choice(ui, {{0, "Follow the system"}}, 0, slot); });
  EXPECT_EQ(wide.find("Follow the system")->rect.size(), (Vec2{17 * 11.5f * 0.5f, 20}));
  rec.frame(body);
  EXPECT_FALSE(slot);
  rec.click("Dark");
  rec.frame(body);
  EXPECT_EQ(slot, std::optional<std::uint8_t>(2));
  current = 2;
  rec.frame(body);
  EXPECT_TRUE(rec.find("Dark")->selected);
  EXPECT_EQ(rec.find("Dark")->color, theme::e(7));
  EXPECT_EQ(rec.find("Light")->color, theme::e(8));
}

// The chosen one of a set of choices is filled, the others are bare; in a frame
// of its own, sunken below them, in both themes.
TEST_F(Widgets, TheChosenSegmentIsFilledAndItsFrameSunken) {
  for (bool light : {false, true}) {
    theme::set_light(light);
    Recorder rec;
    rec.frame([&](Ui& ui) {
      choice_frame(ui, [](Ui& row) {
        choice_segment(row, "Sharpest", false);
        choice_segment(row, "Larger text", true);
        choice_segment(row, "More space", false, false);
      });
    });
    auto fill_of = [&](std::string_view text) {
      const ItemRecord* it = rec.find(text);
      Color top = kTransparent;  // the last fill covering the button's middle
      for (const auto& s : rec.shapes())
        if (s.kind == Shape::FillRect && s.rect.contains(it->rect.center()) && s.color.a) top = s.color;
      return top;
    };
    EXPECT_EQ(fill_of("Larger text"), theme::e(2)) << light;
    EXPECT_EQ(fill_of("Sharpest"), theme::e(0)) << "the frame shows through";
    EXPECT_EQ(fill_of("More space"), theme::e(0));
    EXPECT_TRUE(rec.find("Larger text")->selected);
    EXPECT_EQ(rec.find("Sharpest")->color, theme::e(8));
    EXPECT_EQ(rec.find("More space")->color, rec.style.disabled_text);
    const Shape& frame = rec.shapes().front();
    EXPECT_EQ(frame.color, theme::e(0));
    EXPECT_FLOAT_EQ(frame.radius, 6);
    EXPECT_FLOAT_EQ(rec.find("Sharpest")->rect.min.x - frame.rect.min.x, 2) << "2 inside the frame";
  }
}

// A disabled primary button is drawn as a disabled plain one, so it neither looks
// clickable nor puts grey text on the accent.
TEST_F(Widgets, ADisabledPrimaryLooksLikeADisabledPlainButton) {
  for (bool light : {false, true}) {
    theme::set_light(light);
    Recorder rec;
    rec.style = theme::facade_style(theme::install_style(theme::palette(light), light));
    rec.frame([&](Ui& ui) {
      widgets::button(ui, "Continue", false, true, false);
      widgets::button(ui, "Back", false, false, false);
      widgets::button(ui, "Send", false, true);
    });
    auto fill_of = [&](std::string_view text) {
      for (const auto& s : rec.shapes())
        if (s.kind == Shape::FillRect && s.rect == rec.find(text)->rect) return s.color;
      return kTransparent;
    };
    EXPECT_EQ(fill_of("Continue"), fill_of("Back")) << light;
    EXPECT_EQ(rec.find("Continue")->color, rec.find("Back")->color);
    EXPECT_EQ(fill_of("Send"), theme::e(10)) << "an enabled primary keeps the accent";
    EXPECT_EQ(rec.find("Continue")->family, Family::Semibold) << "and its size, so it does not jump";
  }
}

TEST_F(Widgets, DotRowTakesTheTallerOfLineAndControl) {
  for (float interact : {30.f, 4.f}) {
    Recorder rec;
    rec.style.interact_height = interact;
    rec.frame([&](Ui& ui) { dot_row(ui, theme::e(11), [](Ui& in) { in.label("Pointer here"); }); });
    const Shape* dot = nullptr;
    for (const auto& s : rec.shapes())
      if (s.kind == Shape::FillCircle) dot = &s;
    ASSERT_TRUE(dot);
    float h = std::max(interact, 13 * 1.25f);
    EXPECT_FLOAT_EQ(dot->rect.center().y, h / 2);
    EXPECT_FLOAT_EQ(dot->rect.center().x, 4.5f);
  }
}

TEST_F(Widgets, SmallPieces) {
  Recorder rec;
  bool copied = false;
  auto body = [&](Ui& ui) {
    name_with_key(ui, -40, "Studio", theme::e(7), "ab12");
    info_lines(ui, {});
    download_link_row(ui, copied);
    check_header(ui, "Studio");
  };
  rec.frame(body);
  EXPECT_EQ(rec.find("Studio")->hover_text, "Studio\nKey ab12");
  EXPECT_EQ(rec.find("Studio")->family, Family::Semibold);
  EXPECT_TRUE(rec.has("skerrivale.example"));
  EXPECT_TRUE(rec.has("You are on Studio"));
  rec.click("Copy link");
  rec.frame(body);
  rec.frame(body);
  EXPECT_TRUE(rec.has("Copied"));
  EXPECT_EQ(rec.backend().clipboard, "https://skerrivale.example/download");
}

TEST(FitText, CutsOnCharacterBoundaries) {
  RecordingBackend b;
  EXPECT_EQ(fit_text(b, "short", 10, Family::Proportional, 100), "short");
  // 5 points a character: 4 characters and the ellipsis fit in 25.
  EXPECT_EQ(fit_text(b, "\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", 10, Family::Proportional, 25),
            "\u00E9\u00E9\u00E9\u00E9\u2026");
  EXPECT_EQ(fit_text(b, "abc", 10, Family::Proportional, 0), "\u2026");
}

TEST_F(Widgets, NameWithKeyCutsTheShownNameButNotItsHoverText) {
  Recorder rec;
  rec.frame([&](Ui& ui) { name_with_key(ui, 0, "Living room", theme::e(7), "ab12", 40); });
  std::string shown = fit_text(rec.backend(), "Living room", 13, Family::Semibold, 40);
  ASSERT_NE(shown, "Living room");
  ASSERT_TRUE(rec.has(shown));
  EXPECT_EQ(rec.find(shown)->hover_text, "Living room\nKey ab12");
  EXPECT_FALSE(rec.has("Living room"));
}

}  // namespace
}  // namespace sk::ui
