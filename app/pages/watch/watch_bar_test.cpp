/*
 * Draws the bar's pieces into a recorder and checks the texts, hover texts, order, positions and
 * colours that come out. Each test builds a state from the same small base, changes a few fields
 * and draws again, so every expectation belongs to the latest frame. Clicks take two steps: the
 * recorder is told what to click, and the following frame shows the choice it made. Fading and the
 * pixel geometry are checked with plain numbers, edge values included.
 */
#include "app/pages/watch/watch_bar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/ui/recording.h"

namespace sk::ui::watch {
namespace {

// The quiet base state: first screen, driving allowed, and no plan, relay, hints or menu extras,
// so a test sees just what it switches on.
WatchBarState studio() {
  WatchBarState s;
  s.peer_name = "Studio";
  s.monitor = 0;
  s.can_drive = true;
  return s;
}

// Button texts in drawing order, which in a mirrored row is the reverse of the reading order.
std::vector<std::string> buttons(const Recorder& rec) {
  std::vector<std::string> out;
  for (const auto& it : rec.items())
    if (it.kind == ItemKind::Button) out.push_back(it.text);
  return out;
}

TEST(WatchBar, StatusLineNamesTheScreenAndItsTroubles) {
  Recorder rec;
  WatchBarState s = studio();
  rec.frame([&](Ui& ui) { watch_status_line(ui, s); });
  const ItemRecord* title = rec.find("Studio \u00B7 Screen 1");
  ASSERT_TRUE(title);
  EXPECT_TRUE(title->hover_text.empty()) << "no plan, no tooltip";
  EXPECT_FALSE(rec.has("view only"));

  // The second state turns on the new-screen name, the plan's tooltip, the relay notice and the
  // view-only label together.
  s.monitor = -1;
  s.plan = video::MirrorPlan{1280, 720, 15, 0};
  s.relayed = true;
  s.can_drive = false;
  rec.frame([&](Ui& ui) { watch_status_line(ui, s); });
  title = rec.find("Studio \u00B7 New screen");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->hover_text, "1280\u00D7720 at 15 fps");
  const ItemRecord* relayed = rec.find("Through the meeting point \u00B7 lower quality");
  ASSERT_TRUE(relayed);
  // The same plan feeds both tooltips, so the relay text must carry the size and rate seen on the
  // title.
  EXPECT_NE(relayed->hover_text.find("smaller, slower picture: 1280\u00D7720 at 15 fps."), std::string::npos);
  EXPECT_TRUE(rec.has("view only"));
}

TEST(WatchBar, HintLinesKeepTheirDotsAndMirror) {
  Recorder rec;
  WatchBarState s = studio();
  s.stop_chord = "Ctrl+Alt+Q";
  // Collects each recorded item, not just the hint lines, so the separator dots and their places
  // are compared too.
  auto texts = [&](bool mirrored) {
    rec.frame([&](Ui& ui) { ui.horizontal([&](Ui& row) { fullscreen_hint(row, s, mirrored); }); });
    std::vector<std::string> out;
    for (const auto& it : rec.items()) out.push_back(it.text);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts(false), (V{"\u00B7", "Ctrl+Alt+Q stops being a screen"}));
  // Mirrored also means no leading dot, which leaves the single line on its own.
  EXPECT_EQ(texts(true), (V{"Ctrl+Alt+Q stops being a screen"})) << "one line is not reversed";
  s.full_screen = true;
  s.blackout = {true, "Its screens are black"};
  // Three lines with a leading dot make three dots; the mirrored order below has two, only between
  // the lines.
  EXPECT_EQ(texts(false), (V{"\u00B7", "Esc leaves full screen", "\u00B7", "Ctrl+Alt+Q stops being a screen", "\u00B7",
                             "Its screens are black"}));
  EXPECT_EQ(texts(true), (V{"Its screens are black", "\u00B7", "Ctrl+Alt+Q stops being a screen", "\u00B7",
                            "Esc leaves full screen"}));
}

TEST(WatchBar, MenuEntriesFollowTheStateInBothOrders) {
  Recorder rec;
  WatchBarState s = studio();
  WatchChoices c;
  auto draw = [&](bool mirrored) {
    rec.frame([&](Ui& ui) { ui.horizontal([&](Ui& row) { watch_menu(row, s, c, mirrored); }); });
    return buttons(rec);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(draw(false), (V{"Open in a window", "Full screen", "Close"}));
  s.blackout.applies = true;
  // Black-out applies by now but is not allowed; one condition alone must not bring the entry up.
  EXPECT_EQ(draw(false), (V{"Open in a window", "Full screen", "Close"})) << "not allowed: no black-out entry";
  s.blackout_allowed = true;
  s.can_fit = true;
  s.own_window = true;
  s.full_screen = true;
  EXPECT_EQ(draw(false), (V{"Fit", "Put back", "Black out its screens", "Leave full screen", "Close"}));
  // Leaving full screen is the entry with an empty hint, so no hover text may be recorded for it.
  EXPECT_TRUE(rec.find("Leave full screen")->hover_text.empty());
  s.blacked_out = true;
  s.peer_is_mac = true;
  // Black screens swap the entry for its opposite, and the peer being a Mac changes the key chord
  // named in the hint.
  EXPECT_EQ(draw(true), (V{"Close", "Leave full screen", "Show its screens", "Put back", "Fit"}));
  EXPECT_EQ(rec.find("Show its screens")->hover_text,
            "Studio's screens are black. Somebody there can bring them back with Ctrl+Option+Esc.");

  // Pairs an entry with the one field it should set. Comparing an optional with false holds only
  // when it contains false, so an untouched choice does not pass for "put back" or "show its
  // screens".
  struct Case {
    const char* entry;
    bool (*chosen)(const WatchChoices&);
  } cases[] = {
      {"Close", [](const WatchChoices& w) { return w.stop; }},
      {"Fit", [](const WatchChoices& w) { return w.fit; }},
      {"Show its screens", [](const WatchChoices& w) { return w.black_out == false; }},
      {"Put back", [](const WatchChoices& w) { return w.own_window == false; }},
      {"Leave full screen", [](const WatchChoices& w) { return w.toggle_full_screen; }},
  };
  for (const Case& k : cases) {
    // Choices start empty for each entry, so one left over from the previous click cannot satisfy
    // the check. The first draw puts the entries in place for the click and the second one carries
    // it out.
    c = {};
    draw(true);
    ASSERT_TRUE(rec.click(k.entry)) << k.entry;
    draw(true);
    EXPECT_TRUE(k.chosen(c)) << k.entry;
  }
}

// The header over a watched screen without its picture: the status line at the
// left; the menu and its hint, mirrored, from the right end, so that on screen
// they read as elsewhere: the hint lines, then the menu, with dots only between
// the hint lines.
TEST(WatchBar, TopBarKeepsTheMenuAtTheRightEnd) {
  // Wide enough to leave a clear gap between the title at the left and the menu group at the
  // right, which the checks below measure.
  Recorder rec({1200, 300});
  WatchBarState s = studio();
  s.stop_chord = "Ctrl+Alt+Q";
  s.full_screen = true;
  s.mirror_extend = MirrorExtend{};
  s.mirror_extend->screens = {{0, 1920, 1080}};
  s.mirror_extend->screen = 0;
  // A pending extension does two things here: it names the button "Extend" and brings up the
  // spinner.
  s.mirror_extend->extend_override = true;
  WatchChoices c;
  Rect bar;
  auto draw = [&] { rec.frame([&](Ui& ui) { bar = watch_top_bar(ui, s, c); }); };
  draw();
  std::vector<const ItemRecord*> items;
  // Pointers to the recorder's own records, used only until the frame is drawn again further down.
  for (const auto& it : rec.items()) items.push_back(&it);
  // Sorting by left edge gives the order in which a person reads the row, whatever the order of
  // drawing.
  std::stable_sort(items.begin(), items.end(),
                   [](const ItemRecord* a, const ItemRecord* b) { return a->rect.min.x < b->rect.min.x; });
  std::vector<std::string> texts;
  for (const ItemRecord* it : items) texts.push_back(it->text);
  // No dot stands between the title and the first hint, because the mirrored hints leave out the
  // leading one.
  EXPECT_EQ(texts, (std::vector<std::string>{"Studio \u00B7 Screen 1", "Esc leaves full screen", "\u00B7",
                                             "Ctrl+Alt+Q stops being a screen", "Extend     ",
                                             "Open in a window", "Leave full screen", "Close"}))
      << "read from the left";
  std::vector<std::string> drawn;
  for (const auto& it : rec.items()) drawn.push_back(it.text);
  // The unsorted order shows how the row is built: "Close" comes first and takes the right end,
  // and the later pieces settle to its left.
  EXPECT_EQ(drawn, (std::vector<std::string>{"Studio \u00B7 Screen 1", "Close", "Leave full screen",
                                             "Open in a window", "Extend     ", "Ctrl+Alt+Q stops being a screen",
                                             "\u00B7", "Esc leaves full screen"}))
      << "drawn from the right end: the menu, then the hint, both mirrored";
  // Neighbours may touch but not overlap, hence less than or equal.
  for (std::size_t i = 1; i < items.size(); ++i)
    EXPECT_LE(items[i - 1]->rect.max.x, items[i]->rect.min.x) << items[i]->text << " overlaps what is at its left";
  // The spinner of the pending way turns between Extend and the entries.
  const float after_extend = rec.find("Extend     ")->rect.max.x, before_open = rec.find("Open in a window")->rect.min.x;
  int spinners = 0;
  for (const auto& sh : rec.shapes()) {
    // The spinner is no item with a text, so it is recognised among the shapes as a line of 13
    // points. All its points must lie in the gap, and there must be exactly one such line.
    if (sh.kind != Shape::Line || sh.points.size() != 13) continue;
    ++spinners;
    for (Vec2 p : sh.points) {
      EXPECT_GT(p.x, after_extend);
      EXPECT_LT(p.x, before_open);
    }
  }
  EXPECT_EQ(spinners, 1);
  const ItemRecord* title = rec.find("Studio \u00B7 Screen 1");
  const ItemRecord* hint = rec.find("Esc leaves full screen");
  const ItemRecord* close = rec.find("Close", ItemKind::Button);
  ASSERT_TRUE(title && hint && close);
  EXPECT_FLOAT_EQ(title->rect.min.x, 0);
  EXPECT_FLOAT_EQ(close->rect.max.x, 1200) << "the menu ends at the row's right end";
  // A gap of more than 100 tells a hint placed from the right end apart from one that merely
  // follows the title.
  EXPECT_GT(hint->rect.min.x, title->rect.max.x + 100) << "the hint goes with the menu";
  EXPECT_FLOAT_EQ(bar.width(), 1200);
  // Centres are compared rather than tops, since labels and buttons may differ in height.
  EXPECT_FLOAT_EQ(hint->rect.center().y, close->rect.center().y) << "one line";
  EXPECT_FLOAT_EQ(title->rect.center().y, close->rect.center().y);
  ASSERT_TRUE(rec.click("Close"));
  draw();
  EXPECT_TRUE(c.stop);
}

TEST(WatchBar, PanelRowRunsTheStatusLineHintAndMenuOnOneLine) {
  Recorder rec;
  WatchBarState s = studio();
  s.stop_chord = "Ctrl+Alt+Q";
  s.full_screen = true;
  WatchChoices c;
  auto draw = [&] { rec.frame([&](Ui& ui) { watch_panel_row(ui, s, c); }); };
  draw();
  const ItemRecord* title = rec.find("Studio \u00B7 Screen 1");
  const ItemRecord* hint = rec.find("Esc leaves full screen");
  const ItemRecord* close = rec.find("Close", ItemKind::Button);
  ASSERT_TRUE(title && hint && close);
  EXPECT_LT(title->rect.max.x, hint->rect.min.x);
  // Without mirroring, the drawing runs from left to right, so the hint ends before the first menu
  // entry begins.
  EXPECT_LT(hint->rect.max.x, rec.find("Open in a window")->rect.min.x) << "the hint before the menu, not mirrored";
  EXPECT_LT(close->rect.min.y, title->rect.max.y) << "one row";
  EXPECT_FLOAT_EQ(title->rect.center().y, close->rect.center().y) << "the title on the buttons' middle line";
  EXPECT_FLOAT_EQ(hint->rect.center().y, close->rect.center().y);
  ASSERT_TRUE(rec.click("Close"));
  draw();
  EXPECT_TRUE(c.stop);

  std::vector<MenuEntry> entries{{"Fit", "", 0}};
  std::string label = "Close", tip = "Stop watching";
  menu_item_with_hint(entries, label, tip, 6);
  // Changing the source string after the call shows that the entry keeps its own text and does not
  // refer to the caller's.
  label = "changed";
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].label, "Close") << "appended at the end, as a copy";
  EXPECT_EQ(entries[1].hint, "Stop watching");
  EXPECT_EQ(entries[1].kind, 6);
}

TEST(WatchBar, MirrorExtendButtonAndItsDropDown) {
  Recorder rec;
  WatchBarState s = studio();
  WatchChoices c;
  auto draw = [&](bool mirrored) {
    // Emptied before each frame, as the view does, so whatever a check finds was chosen in the
    // frame just drawn.
    c = {};
    rec.frame([&](Ui& ui) { ui.horizontal([&](Ui& row) { watch_menu(row, s, c, mirrored); }); });
    return buttons(rec);
  };
  draw(false);
  // With no mirror_extend in the state there is neither a button nor a popup area.
  EXPECT_FALSE(rec.has("Mirror     "));
  EXPECT_FALSE(c.menu_area);

  s.mirror_extend = MirrorExtend{};
  s.mirror_extend->screens = {{0, 1920, 1080}, {1, 2560, 1440}};
  s.mirror_extend->screen = 0;
  EXPECT_EQ(draw(false).front(), "Mirror     ");
  EXPECT_EQ(draw(true).back(), "Mirror     ");
  EXPECT_EQ(rec.find("Mirror     ")->hover_text, "Mirror or extend, the desk and the picture");
  s.mirror_extend->extend_override = true;
  EXPECT_EQ(draw(false).front(), "Extend     ") << "the pending way names the button";

  // Back to mirroring before the drop-down is opened, because the desk sizes must be missing in
  // that mode.
  s.mirror_extend->extend_override.reset();
  draw(false);
  ASSERT_TRUE(rec.click("Mirror     "));
  draw(false);
  // The area is reported in the very frame that handles the click, so the popup is opened and
  // drawn in one go.
  ASSERT_TRUE(c.menu_area);
  EXPECT_GE(c.menu_area->width(), 280.f);
  EXPECT_TRUE(rec.has("2"));
  EXPECT_FALSE(rec.has("Sharpest")) << "desk sizes only when extending";
  // The chosen screen, way and picture are filled; the others show their frame's sunken fill.
  auto fill_under = [&](std::string_view text) {
    const ItemRecord* it = rec.find(text, ItemKind::Button);
    Color top = kTransparent;
    for (const auto& sh : rec.shapes())
      if (sh.kind == Shape::FillRect && sh.layer == it->layer && sh.rect.contains(it->rect.center()) && sh.color.a)
        top = sh.color;
    return top;
  };
  // A choice has to show in two ways, as the item's selected flag and as a fill that differs from
  // its neighbour's.
  for (auto [chosen, other] : {std::pair{"1", "2"}, {"Mirror", "Extend"}, {"Smooth", "Sharp"}}) {
    EXPECT_TRUE(rec.find(chosen, ItemKind::Button)->selected) << chosen;
    EXPECT_NE(fill_under(chosen), fill_under(other)) << chosen;
  }
  ASSERT_TRUE(rec.click("2"));
  draw(false);
  ASSERT_TRUE(c.show_as);
  // Buttons count screens from 1 and the choice counts from 0, so "2" asks for monitor 1. The get
  // throws if the variant holds something other than a mirror.
  EXPECT_EQ(std::get<ShowMirror>(*c.show_as).monitor, 1u);
  // The drop-down is not opened again for these clicks; it has to stay open after a pick for them
  // to find their buttons.
  ASSERT_TRUE(rec.click("Smooth"));
  draw(false);
  EXPECT_FALSE(c.screen_motion) << "the chosen one again changes nothing";
  ASSERT_TRUE(rec.click("Sharp"));
  draw(false);
  EXPECT_EQ(c.screen_motion, ScreenMotion::Sharp);
}

TEST(WatchBar, TheBarFadesOverItsTimeAndDrawsFaded) {
  struct Case {
    float from;
    bool wanted;
    double elapsed;
    float to;
  };
  // A full fade takes 0.15 s: 0.075 s moves by 0.5, and 0.03 s by 0.2, from 1 to 0.8. The
  // remaining cases stop at 1 and 0, and time running backwards leaves 0.4 as it was.
  for (const Case& c : {Case{0, true, 0.075, 0.5f}, Case{0.5f, true, 0.15, 1}, Case{1, false, 0.03, 0.8f},
                        Case{0.1f, false, 1.0, 0}, Case{1, true, 0.2, 1}, Case{0.4f, false, -1, 0.4f}})
    EXPECT_NEAR(fade_step(c.from, c.wanted, c.elapsed), c.to, 1e-5f) << c.from << " " << c.wanted << " " << c.elapsed;

  // Every colour drawn inside, shapes and items alike, keeps its own hue at a share of its alpha.
  Recorder rec;
  WatchBarState s = studio();
  rec.frame([&](Ui& ui) { watch_status_line(ui, s); });
  const ItemRecord* full = rec.find("Studio \u00B7 Screen 1");
  ASSERT_TRUE(full);
  const Color solid = full->color;
  rec.frame([&](Ui& ui) {
    faded(ui, 0.5f, [&](Ui& u) {
      watch_status_line(u, s);
      u.painter().fill_rect(Rect::from_size({0, 0}, {10, 10}), Color{10, 20, 30, 200}, 0);
    });
    // The same rectangle is drawn again after the faded body, so a backend that was not put back
    // would show up as a second alpha of 100.
    ui.painter().fill_rect(Rect::from_size({0, 0}, {10, 10}), Color{10, 20, 30, 200}, 0);
  });
  const ItemRecord* half = rec.find("Studio \u00B7 Screen 1");
  ASSERT_TRUE(half);
  // Hue stays and only alpha shrinks; the expected value is rounded just as the backend rounds it.
  EXPECT_EQ(half->color, (Color{solid.r, solid.g, solid.b, std::uint8_t(std::lround(solid.a * 0.5f))}));
  std::vector<Color> rects;
  for (const auto& sh : rec.shapes())
    if (sh.kind == Shape::FillRect && sh.rect == Rect::from_size({0, 0}, {10, 10})) rects.push_back(sh.color);
  EXPECT_EQ(rects, (std::vector<Color>{{10, 20, 30, 100}, {10, 20, 30, 200}})) << "outside, colours are whole again";
}

TEST(WatchBar, ViewportPlaceInPhysicalPixels) {
  EXPECT_FALSE(viewport_geometry({2.f, std::nullopt, Rect{{0, 0}, {100, 100}}})) << "monitor not known yet";
  // The window's centre is (-800, 161); times 1.5 that is -1200 and 241.5, which rounds to 242.
  // The monitor becomes 2880 by 1620.
  auto p = viewport_geometry({1.5f, Vec2{1920, 1080}, Rect{{-1000, 10}, {-600, 312}}});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (ViewPlace{-1200, 242, 2880, 1620})) << "left of the primary: negative x";
  // The centre is (-1.5, 0.5), so both halves round outwards, to -2 and 1.
  p = viewport_geometry({1.f, Vec2{800, 600}, Rect{{-3, 0}, {0, 1}}});
  EXPECT_EQ(*p, (ViewPlace{-2, 1, 800, 600})) << "halves away from zero";
  // Values that are not numbers come out as 0, as does the negative width, while the valid y of 1
  // is kept.
  p = viewport_geometry({1.f, Vec2{-5, NAN}, Rect{{NAN, 0}, {1e12f, 2}}});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (ViewPlace{0, 1, 0, 0}));
  // Too large in each direction: positions stop at the ends of the signed 32-bit range and the
  // width at the unsigned maximum.
  p = viewport_geometry({1.f, Vec2{1e10f, 1}, Rect{{1e10f, -1e10f}, {1e10f, -1e10f}}});
  EXPECT_EQ(*p, (ViewPlace{2147483647, -2147483648, 4294967295u, 1}));
}

}  // namespace
}  // namespace sk::ui::watch
