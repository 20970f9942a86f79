/*
 * Draws the choice grid into a recorder and checks which rows appear, where they sit and what each
 * click or hover yields. `Grid` keeps the recorder, the choices and the picks together, so a test
 * changes `c`, draws, acts on what was drawn and draws again. A click shows in `pick` after the
 * following draw, since the widgets see it while that frame is built. Picks are never written back
 * to `c`, so the state stays as the test set it.
 */
#include "app/pages/watch/screen_choices.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"

namespace sk::ui::watch {
namespace {

struct Grid {
  Recorder rec;
  ScreenChoices c;
  ScreenPick pick;
  void draw() {
    // Cleared first, so `pick` holds the picks of this one frame and nothing from an earlier
    // click.
    pick = {};
    rec.frame([&](Ui& ui) { screen_choice_grid(ui, "Studio", c, pick); });
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    // The titles are looked up in the grid's own order, so the result can be compared with a plain
    // list.
    for (const char* t : {"Show", "Screen", "Desk size", "Picture"})
      if (rec.find(t, ItemKind::Label)) out.push_back(t);
    return out;
  }
};

TEST(ScreenChoiceGrid, RowsFollowTheWayAndTheScreens) {
  Grid g;
  g.c.screens = {{0, 1920, 1080}};
  g.draw();
  EXPECT_EQ(g.titles(), (std::vector<std::string>{"Show", "Picture"})) << "one screen: no Screen row";
  g.c.screens.push_back({1, 2560, 1440});
  // Default and override disagree on purpose, here and again below with the values swapped: the
  // override must win both ways.
  g.c.extend_default = true;
  g.c.extend_override = false;
  g.draw();
  EXPECT_EQ(g.titles(), (std::vector<std::string>{"Show", "Screen", "Picture"})) << "the override says mirror";
  EXPECT_TRUE(g.rec.find_all("Mirror gives").empty());

  g.c.extend_default = false;
  g.c.extend_override = true;
  g.draw();
  EXPECT_EQ(g.titles(), (std::vector<std::string>{"Show", "Screen", "Desk size", "Picture"}));
  const auto notes = g.rec.find_all("Mirror gives the new screen back; what is on it moves to Studio");
  ASSERT_EQ(notes.size(), 1u);
  // The note's row has an empty title, so it must stand above "Desk size" and still start to the
  // right of the title column.
  EXPECT_LT(notes[0]->rect.max.y, g.rec.find("Desk size")->rect.min.y) << "the note comes first";
  EXPECT_GT(notes[0]->rect.min.x, g.rec.find("Desk size")->rect.max.x) << "in the right column";

  // Two screens are listed and the override still says extend, yet `picture_only` must drop every
  // row but Picture.
  g.c.picture_only = true;
  g.c.footnote = "Through the meeting point";
  g.draw();
  EXPECT_EQ(g.titles(), (std::vector<std::string>{"Picture"}));
  const auto* foot = g.rec.find("Through the meeting point");
  ASSERT_TRUE(foot);
  // The lowest edge of all shapes other than the footnote's text is where the grid ends; the gap
  // from there must be 4 whatever the item spacing is.
  float grid_bottom = 0;  // the choices' frame reaches below their buttons
  for (const auto& s : g.rec.shapes())
    if (s.text != foot->text) grid_bottom = std::max(grid_bottom, s.rect.max.y);
  EXPECT_FLOAT_EQ(foot->rect.min.y - grid_bottom, 4.f);
}

TEST(ScreenChoiceCells, ShowAndScreenPicks) {
  Grid g;
  // Extending at first, so that a click on Mirror is a change and gets recorded.
  g.c.extend_default = true;
  g.draw();
  ASSERT_TRUE(g.rec.click("Mirror"));
  g.draw();
  ASSERT_TRUE(g.pick.show);
  EXPECT_EQ(std::get<ShowMirror>(*g.pick.show).monitor, 0u) << "no screens listed: screen 0";

  // Screen 3 is labelled "4", while the added screen, whose number is the largest 32-bit value, is
  // labelled "New".
  g.c.screens = {{3, 1920, 1080}, {kAddedScreen, 1280, 800}};
  g.draw();
  ASSERT_TRUE(g.rec.click("Mirror"));
  g.draw();
  EXPECT_EQ(std::get<ShowMirror>(*g.pick.show).monitor, 3u) << "none chosen: the first listed";
  EXPECT_EQ(g.rec.find("4")->hover_text, "Screen 4 \u00B7 1920\u00D71080");
  EXPECT_EQ(g.rec.find("New")->hover_text, "New screen \u00B7 1280\u00D7800");

  g.c.extend_default = false;
  // Now screen 3 is mirrored: clicks on Mirror and on "4" ask for what is already shown and must
  // leave the slot empty.
  g.c.screen = 3;
  g.draw();
  ASSERT_TRUE(g.rec.click("Mirror"));
  g.draw();
  EXPECT_FALSE(g.pick.show) << "the way already shown";
  ASSERT_TRUE(g.rec.click("4"));
  g.draw();
  EXPECT_FALSE(g.pick.show) << "the screen already shown";
  ASSERT_TRUE(g.rec.click("New"));
  g.draw();
  EXPECT_EQ(std::get<ShowMirror>(*g.pick.show).monitor, kAddedScreen);
  ASSERT_TRUE(g.rec.click("Extend"));
  g.draw();
  EXPECT_TRUE(std::holds_alternative<ShowExtend>(*g.pick.show));

  // This one reason disables both the Mirror button and the screen segments, but only the button
  // shows it.
  g.c.mirror_unavailable = "It shares no screen";
  g.draw();
  EXPECT_FALSE(g.rec.find("Mirror")->enabled);
  EXPECT_EQ(g.rec.find("Mirror")->hover_text, "It shares no screen");
  EXPECT_FALSE(g.rec.find("4")->enabled);
  EXPECT_EQ(g.rec.find("4")->hover_text, "");
  EXPECT_TRUE(g.rec.find("Extend")->enabled) << "Extend has its own reason";
}

// What a pointer resting on a way shows: its reason while it is disabled.
TEST(ScreenChoiceCells, RestingOnAWayShowsWhyItIsOff) {
  struct Case {
    std::optional<std::string> mirror_off, extend_off;
    const char* way;
    const char* shown;
  };
  const Case cases[] = {
      {"It shares no screen", {}, "Mirror", "It shares no screen"},
      {{}, "It cannot make a screen", "Extend", "It cannot make a screen"},
      {{}, {}, "Mirror", "Show one of its own screens, as it is."},
  };
  for (const Case& c : cases) {
    // A fresh grid for each case keeps the pointer and clock of the one before out of it.
    Grid g;
    g.c.screens = {{0, 1920, 1080}};
    g.c.mirror_unavailable = c.mirror_off;
    g.c.extend_unavailable = c.extend_off;
    g.draw();
    ASSERT_TRUE(g.rec.hover(c.way));
    g.draw();
    // The pointer stays where it is while the clock moves on, so a tooltip that waits for a rest
    // has time to appear in the next draw.
    g.rec.advance(0.6);
    g.draw();
    std::vector<std::string> shown;
    for (const ItemRecord& it : g.rec.items())
      if (it.kind == ItemKind::Tooltip) shown.push_back(it.text);
    // Comparing the whole list also proves that no second tooltip is shown.
    EXPECT_EQ(shown, std::vector<std::string>{c.shown}) << c.way;
  }
}

TEST(ScreenChoiceCells, DeskAndPictureOnlyWhenChanged) {
  Grid g;
  // The desk row exists only while extending, so this is needed to reach its buttons.
  g.c.extend_default = true;
  g.draw();
  // Sharpest is the default in `c`, so clicking it is no change.
  ASSERT_TRUE(g.rec.click("Sharpest"));
  g.draw();
  EXPECT_FALSE(g.pick.desk);
  ASSERT_TRUE(g.rec.click("More space"));
  g.draw();
  EXPECT_EQ(g.pick.desk, ScreenDesk::MoreSpace);
  ASSERT_TRUE(g.rec.click("Sharp"));
  g.draw();
  EXPECT_EQ(g.pick.picture, ScreenMotion::Sharp);
}

}  // namespace
}  // namespace sk::ui::watch
