#include "app/pages/maps/network_map.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"
#include "app/ui/theme.h"

namespace sk::map {
namespace {

struct NetMap {
  explicit NetMap(ui::Vec2 size) : rec(size) {}
  ui::Recorder rec;
  ui::View v;
  NetworkMapState st;
  std::vector<ipc::Request> sent;
  int tab = 2;
  void draw() {
    rec.frame([&](ui::Ui& ui) { tab = draw_network_map(st, ui, v, sent, 0); });
  }
  const ui::ItemRecord* node(std::string_view name) const { return rec.find(name, ui::ItemKind::Custom); }
  const ui::Shape* shape(std::string_view t) const {
    for (const auto& s : rec.shapes())
      if (s.text == t) return &s;
    return nullptr;
  }
  bool text(std::string_view t) const { return shape(t) != nullptr; }
  std::vector<const ui::Shape*> lines(ui::Color c) const {
    std::vector<const ui::Shape*> out;
    for (const auto& s : rec.shapes())
      if (s.kind == ui::Shape::Line && s.color == c) out.push_back(&s);
    return out;
  }
};

ui::View two_computers() {
  ui::View v;
  v.engine.local.id = "self";
  v.engine.local.name = "Here";
  v.engine.known["self"] = v.engine.local;
  v.config.paired["b"].name = "Desk";
  v.config.paired["c"].name = "Attic";
  v.status.connected["b"] = ui::Link{.rtt_ms = 12, .direct = true};
  v.status.paths["self"].links.push_back({"b", true, 12});
  return v;
}

TEST(NetworkMap, AloneThenLinkedWithThePanel) {
  NetMap alone({1000, 600});
  alone.v.engine.local.id = "self";
  alone.v.engine.local.name = "Here";
  alone.v.engine.local.os = Os::Linux;
  alone.v.engine.known["self"] = alone.v.engine.local;
  alone.draw();
  const auto* self = alone.node("Here");
  ASSERT_TRUE(self);
  EXPECT_NEAR(self->rect.center().x, 500, 0.5) << "a lone computer sits at the centre";
  EXPECT_TRUE(alone.text("Linux \u00B7 this computer"));
  EXPECT_TRUE(alone.text("No other computer yet. Pair one and it appears here, with the link between you."));
  EXPECT_FALSE(alone.rec.has("Link to Desk"));

  NetMap m({1000, 600});
  m.v = two_computers();
  m.draw();
  EXPECT_TRUE(m.text("12 ms"));
  EXPECT_TRUE(m.text("not connected"));
  EXPECT_TRUE(m.rec.has("Link to Desk")) << "the first connected computer is chosen without a click";
  EXPECT_FALSE(m.st.selected);
  // Wide: the panel stands at the right, 272 wide.
  const auto* title = m.rec.find("Link to Desk");
  EXPECT_GE(title->rect.min.x, 1000 - 284);
  // Its card is as tall as what it holds, 12 points round it, from 12 under the top.
  const ui::Shape* card = nullptr;
  for (const auto& s : m.rec.shapes())
    if (s.kind == ui::Shape::FillRect && s.radius == 8 && s.color == ui::theme::e(2)) card = &s;
  ASSERT_TRUE(card);
  EXPECT_EQ(card->rect.min, (ui::Vec2{1000 - 284, 12}));
  EXPECT_EQ(card->rect.width(), 272);
  float content_bottom = 0;
  for (const auto& it : m.rec.items())
    if (it.rect.min.x >= card->rect.min.x && it.rect.min.y >= card->rect.min.y) content_bottom = std::max(content_bottom, it.rect.max.y);
  EXPECT_EQ(card->rect.max.y, content_bottom + 12);
  EXPECT_LT(card->rect.max.y, 600 - 34);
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
  EXPECT_GT(title->rect.min.y, 600 - 34 - 130 - 1) << "the first frame uses 130 for the panel";
  EXPECT_GT(m.st.panel_height, 0);
  m.v.status.connected.clear();
  m.draw();
  EXPECT_FALSE(m.rec.has("Link to Desk")) << "no connected computer, no panel";
}

TEST(NetworkMap, PlacesAndTheChoiceKeptWhileTestedOrConnected) {
  // Two computers: the first at the top of the ellipse, the second at the bottom.
  NetMap m({888, 600});
  m.v = two_computers();
  m.v.config.paired.erase("c");
  m.draw();
  EXPECT_GE(m.rec.find("Link to Desk")->rect.min.x, 888 - 284) << "exactly 888 wide is wide";
  float cx = (888 - 288) / 2.f, cy = 600 / 2.f - 17, ry = 600 / 2.f - 83;
  EXPECT_EQ(m.node("Here")->rect.center(), (ui::Vec2{cx, cy - ry}));
  EXPECT_EQ(m.node("Desk")->rect.center(), (ui::Vec2{cx, cy + ry}));

  // A stored choice stands while it is tested, though disconnected; with neither,
  // the first connected computer is shown and the stored one stays.
  NetMap k({1000, 600});
  k.v = two_computers();
  k.v.status.connected["c"] = ui::Link{.rtt_ms = 5, .direct = true};
  k.st.selected = "b";
  k.v.status.connected.erase("b");
  k.v.status.link_tests["b"] = ui::LinkTest{};
  k.draw();
  EXPECT_TRUE(k.rec.has("Link to Desk"));
  k.v.status.link_tests.clear();
  k.draw();
  EXPECT_TRUE(k.rec.has("Link to Attic"));
  EXPECT_EQ(k.st.selected, "b");
  // A click on a connected computer chooses it.
  ASSERT_TRUE(k.rec.click("Attic"));
  k.draw();
  EXPECT_EQ(k.st.selected, "c");
  // The pointing hand over a box that reacts, and only there.
  for (auto [name, shape] : {std::pair{"Attic", ui::CursorShape::PointingHand}, {"Here", ui::CursorShape::Arrow}}) {
    ASSERT_TRUE(k.rec.hover(name));
    k.draw();
    k.draw();
    EXPECT_EQ(k.rec.context().cursor(), shape) << name;
  }
}

// This computer watches Desk's screen over a direct link, Desk reaches Attic
// through a relay, and this computer's internet goes out through Attic, with
// no link between them that anybody reports.
TEST(NetworkMap, RelaysRowPathsThroughThemAndFlows) {
  ui::theme::set_light(true);
  NetMap m({1000, 600});
  m.v = two_computers();
  m.v.status.paths["self"].watching = "b";
  m.v.status.paths["self"].internet_via = "c";
  auto& desk = m.v.status.paths["b"];
  desk.relay = "https://relay.example.net:443/r";
  desk.links.push_back({"c", false, 30});
  desk.links.push_back({"self", true, 14});
  m.draw();

  const auto* caption = m.shape("RELAY");
  ASSERT_TRUE(caption);
  EXPECT_EQ(caption->color, ui::theme::e(12));
  EXPECT_EQ(caption->width, 10.5f);
  EXPECT_EQ(caption->family, ui::Family::Proportional);
  EXPECT_TRUE(m.text("relay.example.net:443"));
  // The relay box: 176 x 42, centred on the ellipse's centre (one relay).
  ui::Rect relay = ui::Rect::from_size(caption->rect.min - ui::Vec2{10, 7}, {176, 42});
  float node_right = 1000 - 288;
  EXPECT_NEAR(relay.center().x, node_right / 2, 0.5);

  EXPECT_TRUE(m.text("12 ms")) << "the smaller of the two round trips";
  EXPECT_FALSE(m.text("14 ms"));
  EXPECT_TRUE(m.text("relay \u00B7 30 ms"));
  auto dashes = m.lines(ui::theme::e(12));
  ASSERT_FALSE(dashes.empty());
  bool into_relay = false, at_relay = false, from_desk = false, to_attic = false;
  const auto* desk_box = m.node("Desk");
  const auto* attic_box = m.node("Attic");
  for (const auto* d : dashes) {
    for (ui::Vec2 q : d->points) {
      into_relay |= q.x > relay.min.x + 1 && q.x < relay.max.x - 1 && q.y > relay.min.y + 1 && q.y < relay.max.y - 1;
      at_relay |= relay.shrink(-1).contains(q);
      from_desk |= desk_box->rect.shrink(-0.5f).contains(q);
      to_attic |= attic_box->rect.shrink(-0.5f).contains(q);
    }
  }
  EXPECT_FALSE(into_relay) << "nothing is drawn inside the relay's box";
  EXPECT_TRUE(from_desk && to_attic && at_relay) << "the relayed link runs from Desk to the relay and on to Attic";

  EXPECT_TRUE(m.text("screen"));
  EXPECT_TRUE(m.text("internet")) << "a use with no link goes straight between the two";
  // Attic is an end of a link but tells nothing itself; Desk tells its links.
  EXPECT_TRUE(m.text("says nothing about its links"));
  EXPECT_FALSE(m.text("not connected"));

  // A relayed link whose relay nobody names: two points, its label at the middle.
  NetMap bare({1000, 600});
  bare.v = two_computers();
  bare.v.status.paths["self"].links[0].direct = false;
  bare.draw();
  EXPECT_FALSE(bare.text("RELAY"));
  const auto* label = bare.shape("relay \u00B7 12 ms");
  ASSERT_TRUE(label);
  ui::Vec2 mid = (bare.node("Here")->rect.center() + bare.node("Desk")->rect.center()) * 0.5f;
  EXPECT_NEAR(label->rect.center().x, mid.x, 1);
  EXPECT_NEAR(label->rect.center().y, mid.y, 1);
}

}  // namespace
}  // namespace sk::map
