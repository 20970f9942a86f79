/*
 * Draws the network map through a recorder and checks the texts, items and requests it leaves.
 * NetMap keeps the view, the page state and the sent requests from one draw to the next, so a
 * click made on the recorder takes effect in the draw that follows it.
 */
#include "app/gui/network_map.h"

#include <gtest/gtest.h>

#include "app/gui/recording.h"

namespace sk::map {
namespace {

struct NetMap {
  explicit NetMap(ui::Vec2 size) : rec(size) {}
  ui::Recorder rec;
  ui::View v;
  NetworkMapState st;
  std::vector<ipc::Request> sent;
  // Starts as what the page returns when no tab is clicked.
  int tab = 2;
  void draw() {
    rec.frame([&](ui::Ui& ui) { tab = draw_network_map(st, ui, v, sent, 0); });
  }
  // The kind separates a computer's box from other items that show the same name.
  const ui::ItemRecord* node(std::string_view name) const { return rec.find(name, ui::ItemKind::Custom); }
  bool text(std::string_view t) const {
    for (const auto& s : rec.shapes())
      if (s.text == t) return true;
    return false;
  }
};

// Both are paired but only "b" is connected, so one link is drawn and "c" stays without.
ui::View two_computers() {
  ui::View v;
  v.engine.local.id = "self";
  v.engine.local.name = "Here";
  v.config.paired["b"].name = "Desk";
  v.config.paired["c"].name = "Attic";
  v.status.connected["b"] = ui::Link{.rtt_ms = 12, .direct = true};
  return v;
}

TEST(NetworkMap, AloneThenLinkedWithThePanel) {
  NetMap alone({1000, 600});
  alone.v.engine.local.id = "self";
  alone.v.engine.local.name = "Here";
  alone.draw();
  const auto* self = alone.node("Here");
  ASSERT_TRUE(self);
  EXPECT_NEAR(self->rect.center().x, 500, 0.5) << "a lone computer sits at the centre";
  EXPECT_TRUE(alone.text("this computer"));
  EXPECT_TRUE(alone.text("No other computer yet. Pair one and it appears here, with the link between you."));
  EXPECT_FALSE(alone.rec.has("Link to Desk"));

  NetMap m({1000, 600});
  m.v = two_computers();
  m.draw();
  EXPECT_TRUE(m.text("12 ms"));
  EXPECT_TRUE(m.text("not connected"));
  EXPECT_TRUE(m.rec.has("Link to Desk")) << "the first connected computer is chosen without a click";
  // The panel shows a choice worked out for the frame; only a click on a box stores one.
  EXPECT_FALSE(m.st.selected);
  // Wide: the panel stands at the right, 272 wide.
  const auto* title = m.rec.find("Link to Desk");
  EXPECT_GE(title->rect.min.x, 1000 - 284);
  ASSERT_TRUE(m.rec.click("Test connection"));
  m.draw();
  ASSERT_EQ(m.sent.size(), 1u);
  EXPECT_EQ(m.sent[0], ipc::Request(ipc::req::TestLink{"b"}));
  // Only connected computers other than this one take a click.
  EXPECT_FALSE(m.node("Attic")->enabled);
  EXPECT_FALSE(m.node("Here")->enabled);
  ASSERT_TRUE(m.rec.click("Layout"));
  m.draw();
  EXPECT_EQ(m.tab, 0);
}

TEST(NetworkMap, NarrowPutsThePanelBelowAndMeasuresIt) {
  NetMap m({700, 600});
  m.v = two_computers();
  m.draw();
  const auto* title = m.rec.find("Link to Desk");
  ASSERT_TRUE(title);
  // The panel's top is at 600 - 34 - 130 = 436, and its title has to lie below that.
  EXPECT_GT(title->rect.min.y, 600 - 34 - 130 - 1) << "the first frame uses 130 for the panel";
  EXPECT_GT(m.st.panel_height, 0);
  // Nothing was clicked and no test is held, so without connections no choice is left.
  m.v.status.connected.clear();
  m.draw();
  EXPECT_FALSE(m.rec.has("Link to Desk")) << "no connected computer, no panel";
}

}  // namespace
}  // namespace sk::map
