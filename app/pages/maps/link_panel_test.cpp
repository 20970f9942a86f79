/*
 * Draws the panel into a recorder and checks the texts, buttons and shapes it leaves behind, as
 * well as the requests it sends. Each test fills Panel's `in`, draws a frame and looks at `rec`.
 * Hovers and clicks are given to the recorder between frames and take effect in the next draw, so
 * a test has to draw again before it checks their result.
 */
#include "app/pages/maps/link_panel.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"

namespace sk::map {
namespace {

// The pairs sit on either side of a switch: 9.96 and 10 for the decimal, 999,999 and 1,000,000 for
// the unit.
TEST(LinkPanel, NumberFormats) {
  EXPECT_EQ(format_ms(9.96), "10.0 ms");
  EXPECT_EQ(format_ms(10), "10 ms");
  EXPECT_EQ(format_ms(0.4), "0.4 ms");
  EXPECT_EQ(format_rate(999'999), "1000 kbit/s");
  EXPECT_EQ(format_rate(1'000'000), "1.0 Mbit/s");
  EXPECT_EQ(format_rate(25'300'000), "25 Mbit/s");
  EXPECT_EQ(format_rate(2.5e9), "2.5 Gbit/s");
  EXPECT_EQ(format_loss(0.0034), "0.3 %");
  // 103 gives 117 / 118, which rounds down to 0 and is raised to 1; 576 gives 590 / 118, exactly
  // 5; 5000 gives 42 and is cut to 5.
  EXPECT_EQ(tile_columns(103), 1);
  EXPECT_EQ(tile_columns(576), 5);
  EXPECT_EQ(tile_columns(5000), 5);
}

// `sent` is not emptied between frames, so a request sent twice shows up as a second element.
struct Panel {
  ui::Recorder rec{{400, 400}};
  PanelInput in;
  std::vector<ipc::Request> sent;
  void draw() {
    rec.frame([&](ui::Ui& ui) { link_panel(ui, in, sent); });
  }
  // A connected "Desk" and a test of it at this stage, its round trips timed.
  ui::LinkTest connected_test(ui::LinkTestStage stage, double median_ms) {
    // This changes `in` as well: the name and a direct link are set here. The test is only
    // returned, so the caller can add to it and must then store it in in.test.
    in.name = "Desk";
    in.link = ui::Link{.direct = true};
    ui::LinkTest t;
    t.stage = stage;
    t.latency = ui::Latency{1, median_ms, 20, 0.5, 40};
    return t;
  }
};

TEST(LinkPanel, NotConnectedHasNoTilesAndNoTest) {
  Panel p;
  p.in.name = "Desk";
  p.in.id = "d";
  p.draw();
  EXPECT_TRUE(p.rec.has("Not connected"));
  const auto* b = p.rec.find("Test connection");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->enabled);
  EXPECT_EQ(b->hover_text, "It is not connected");
  // The reason shows on the screen once the pointer rests on the greyed-out button.
  ASSERT_TRUE(p.rec.hover("Test connection"));
  // The clock moves on after each draw, so the third frame comes 0.6 s after the first and a hover
  // text with a short delay has time to appear.
  for (int i = 0; i < 3; ++i, p.rec.advance(0.3)) p.draw();
  bool shown = false;
  // The record's hover_text only says what was registered; this looks for the text among the
  // shapes really painted.
  for (const auto& s : p.rec.shapes()) shown |= s.kind == ui::Shape::Text && s.text == "It is not connected";
  EXPECT_TRUE(shown);
  EXPECT_FALSE(p.rec.has("Round trip"));
  // Clicking the disabled button must send nothing. The same panel is then connected, and the same
  // click gives exactly one request.
  p.rec.click("Test connection");
  p.draw();
  EXPECT_TRUE(p.sent.empty());
  p.in.link = ui::Link{.direct = true};
  p.draw();
  ASSERT_TRUE(p.rec.click("Test connection"));
  p.draw();
  ASSERT_EQ(p.sent.size(), 1u);
  EXPECT_EQ(p.sent[0], ipc::Request(ipc::req::TestLink{"d"}));
}

TEST(LinkPanel, TilesFollowTheStage) {
  Panel p;
  ui::LinkTest t = p.connected_test(ui::LinkTestStage::upload, 9.96);
  t.download = ui::Rate{1'000'000};
  t.direct = false;
  t.via = "relay.example";
  p.in.test = t;
  p.draw();
  EXPECT_TRUE(p.rec.has("Through a relay \u00B7 relay.example"));
  const auto* rtt = p.rec.find("10.0 ms");
  ASSERT_TRUE(rtt);
  EXPECT_EQ(rtt->family, ui::Family::Semibold);
  EXPECT_TRUE(p.rec.has("1.0 Mbit/s"));
  EXPECT_EQ(p.rec.find_all("\u2026").size(), 3u) << "To Desk and Packet loss are being measured, and the stage line";
  EXPECT_TRUE(p.rec.has("Measuring the speed to Desk\u2026"));
  EXPECT_EQ(p.rec.find_all("Through a relay the test moves 8 MB").size(), 1u);
  t.stage = ui::LinkTestStage::failed;
  // `via` stays set while the route is cleared. route_line reads `via` only along with a known
  // route, so the line is a plain "Direct" taken from the link.
  t.direct.reset();
  // in.test holds a copy, so changes to `t` reach the panel only when it is stored again.
  p.in.test = t;
  p.draw();
  EXPECT_TRUE(p.rec.has("The test did not finish. It stopped part-way."));
  EXPECT_EQ(p.rec.find_all("\u2014").size(), 2u) << "upload and loss never came";
  EXPECT_TRUE(p.rec.has("Direct")) << "an unknown test route falls back to the connection's";
}

// Tile rows stand 8 apart, and the stage line follows the last row by the
// panel's own 4 of spacing and 2 of space.
TEST(LinkPanel, TileRowsAndTheStageLineKeepTheirSpacing) {
  Panel p;  // 400 wide: three columns, so two rows
  ui::LinkTest t = p.connected_test(ui::LinkTestStage::done, 12);
  t.download = ui::Rate{2'000'000};
  t.upload = ui::Rate{3'000'000};
  t.loss = 0;
  p.in.test = t;
  p.draw();
  const auto* first_value = p.rec.find("12 ms");
  // This is the fourth tile, so with three columns it opens the second row, and the bottom of its
  // value is where the grid ends.
  const auto* second_label = p.rec.find("To Desk");
  const auto* second_value = p.rec.find("3.0 Mbit/s");
  const auto* stage = p.rec.find("Tested just now");
  ASSERT_TRUE(first_value && second_label && second_value && stage);
  EXPECT_FLOAT_EQ(second_label->rect.min.y - first_value->rect.max.y, 8);
  EXPECT_FLOAT_EQ(stage->rect.min.y - second_value->rect.max.y, 6);
}

// The test's control is the toolkit's spinner while a test runs, and nothing
// else; otherwise one button, enabled only while the computer is connected.
TEST(LinkPanel, TheTestControlFollowsTheTestAndTheConnection) {
  using S = ui::LinkTestStage;
  struct Case {
    std::optional<S> stage;  // none: no test listed
    bool connected;
    const char* button;  // none: the spinner
    bool enabled;
  };
  const Case cases[] = {
      {S::latency, true, nullptr, false},         {S::download, true, nullptr, false},
      {S::upload, true, nullptr, false},          {S::done, true, "Test again", true},
      {S::failed, true, "Test again", true},      {S::done, false, "Test again", false},
      {std::nullopt, false, "Test connection", false}, {std::nullopt, true, "Test connection", true},
  };
  for (const Case& c : cases) {
    // A new panel for each case keeps clicks, hovers and requests from carrying over.
    Panel p;
    p.in.name = "Desk";
    p.in.id = "d";
    if (c.connected) p.in.link = ui::Link{.direct = true};
    if (c.stage) {
      ui::LinkTest t;
      t.stage = *c.stage;
      p.in.test = t;
      // This relies on the order of the stages: the three measuring ones come before `done`, and
      // `failed` does not.
      p.in.running = *c.stage < S::done;
    }
    p.draw();
    const std::string what = c.button ? c.button : "spinner";
    std::size_t spinners = 0;
    // The spinner has no text to look for, so it is recognised as a line of 13 points. Drawing it
    // with another number of points means changing this too.
    for (const ui::Shape& sh : p.rec.shapes()) spinners += sh.kind == ui::Shape::Line && sh.points.size() == 13;
    EXPECT_EQ(spinners, c.button ? 0u : 1u) << what;
    EXPECT_FALSE(p.rec.has("Testing\u2026")) << what;
    // Both labels are looked up in every case, so the wrong button is caught as well as a missing
    // one; beside the spinner neither may exist.
    for (const char* label : {"Test again", "Test connection"}) {
      const ui::ItemRecord* b = p.rec.find(label, ui::ItemKind::Button);
      // The null check must come first, since a string_view cannot be compared with a null
      // pointer. Comparing through string_view compares the text and not the addresses.
      if (!c.button || std::string_view(label) != c.button) {
        EXPECT_FALSE(b) << label << " beside " << what;
        continue;
      }
      ASSERT_TRUE(b) << what;
      EXPECT_EQ(b->enabled, c.enabled) << what;
      EXPECT_EQ(b->hover_text, c.enabled ? "Send data both ways as fast as the link will go, for about ten seconds"
                                         : "It is not connected")
          << what;
    }
  }
}

TEST(LinkPanel, TestAgainSendsTestLinkOnce) {
  Panel p;
  p.in.id = "d";
  p.in.link = ui::Link{.direct = true};
  p.in.test = ui::LinkTest{};
  p.in.test->stage = ui::LinkTestStage::done;
  p.draw();
  ASSERT_TRUE(p.rec.click("Test again"));
  p.draw();
  // Comparing the whole list checks the id and the number of requests at once.
  EXPECT_EQ(p.sent, (std::vector<ipc::Request>{ipc::req::TestLink{"d"}})) << "measured and drawn, sent once";
}

}  // namespace
}  // namespace sk::map
