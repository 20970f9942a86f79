/*
 * Drives the report dialog through a Recorder: typing, clicking, and then reading the requests in
 * `out` and the texts on screen. The tests play the core's part by setting report_seq and the
 * report in the status between frames. A click takes effect in the frame drawn after it, so most
 * steps are a click followed by frame().
 */
#include "app/pages/frame/report.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"
#include "app/ui/theme.h"

namespace sk::ui {
namespace {

// The dialog and the view live on from frame to frame, as they would in the app, while `out`
// starts empty in each.
struct Report : ::testing::Test {
  Recorder rec;
  ReportDialog d;
  View v;
  ReportOut out;
  void SetUp() override { v.status = new_status(); }
  void frame() {
    // Without this an ask from an earlier frame would still be there and look like a new one.
    out = {};
    rec.frame([&](Ui& ui) { draw_report_dialog(ui, d, v, out); });
  }
};

TEST_F(Report, WindowFrameDrawsNothingOnceClosingIsAsked) {
  theme::set_light(true);
  bool close = false;
  rec.frame([&](Ui& ui) { report_window_frame(ui, true, close, d, v, out); });
  EXPECT_TRUE(close);
  EXPECT_TRUE(rec.shapes().empty());
  EXPECT_TRUE(rec.items().empty());

  close = false;
  rec.frame([&](Ui& ui) { report_window_frame(ui, false, close, d, v, out); });
  EXPECT_FALSE(close);
  ASSERT_FALSE(rec.shapes().empty());
  EXPECT_EQ(rec.shapes()[0].kind, Shape::FillRect);
  // The first shape has to be the window's ground in the light theme's colour, so the theme is set
  // at the start of the test.
  EXPECT_EQ(rec.shapes()[0].color, (Color{243, 244, 248, 255}));
  const ItemRecord* send = rec.find("Send");
  ASSERT_TRUE(send);
  EXPECT_GE(send->rect.min.x, 18);
}

// The drop-down of the computer it was about marks the one chosen, and its face
// names it.
TEST_F(Report, TheComputerItWasAboutIsMarkedInItsList) {
  Row desk;
  desk.id = "d";
  desk.name = "Desk";
  Row lap;
  lap.id = "l";
  lap.name = "Laptop";
  v.rows = {desk, lap};
  // Collects every item marked as selected, so two marks at once would fail too.
  auto selected = [&] {
    std::vector<std::string> on;
    for (const ItemRecord& it : rec.items())
      if (it.selected) on.push_back(it.text);
    return on;
  };
  frame();
  ASSERT_TRUE(rec.find("None in particular", ItemKind::Button));
  EXPECT_EQ(rec.find("None in particular", ItemKind::Button)->rect.width(), 260);
  ASSERT_TRUE(rec.click("None in particular"));
  frame();
  EXPECT_EQ(selected(), std::vector<std::string>{"None in particular"});
  ASSERT_TRUE(rec.click("Laptop"));
  // This frame still draws the open list and handles the click in it; only the next one shows the
  // list gone.
  frame();
  EXPECT_EQ(d.about, std::optional<std::string>("l"));
  frame();
  EXPECT_TRUE(selected().empty()) << "the list closed with the choice";
  ASSERT_TRUE(rec.find("Laptop", ItemKind::Button)) << "the face names the computer chosen";
  EXPECT_EQ(rec.find("Laptop", ItemKind::Button)->rect.width(), 260) << "whatever it names";
  ASSERT_TRUE(rec.click("Laptop"));
  frame();
  EXPECT_EQ(selected(), std::vector<std::string>{"Laptop"});
}

TEST_F(Report, SendThenFollowTheCore) {
  // Left over from an earlier report. This dialog has asked for nothing, so it must not show it.
  v.status.report = report::Saved{"/old/report.zip"};
  v.status.report_seq = 4;
  frame();
  EXPECT_EQ(report_status_text(d, v), "") << "a fresh dialog shows no earlier outcome";
  EXPECT_FALSE(rec.find("Send")->enabled);
  EXPECT_EQ(rec.find("Send")->hover_text, "Say what went wrong first");
  rec.type("What you were doing, what you expected, and what happened instead.", "It froze");
  frame();
  ASSERT_TRUE(rec.click("Send"));
  frame();
  ASSERT_TRUE(out.ask);
  EXPECT_EQ(out.ask->kind, ReportAsk::Kind::Send);
  EXPECT_EQ(out.ask->words, "It froze");
  // One more than the 4 in the status, so the report counts as pending until the core reaches 5.
  EXPECT_EQ(d.awaiting, std::optional<std::uint64_t>(5));
  frame();
  EXPECT_TRUE(rec.has("Writing the report\u2026")) << "the old report_seq";
  EXPECT_FALSE(rec.find("Send")->enabled);
  v.status.report_seq = 5;
  v.status.report = report::Sending{1048576, 3145728};
  frame();
  EXPECT_TRUE(rec.has("Sending\u2026 1.0 of 3.0 MB"));
  EXPECT_TRUE(rec.has("Stop"));
  // A total of 0 means the size is not known yet, so the text goes back to writing and shows no
  // "0.0 MB".
  v.status.report = report::Sending{10, 0};
  frame();
  EXPECT_TRUE(rec.has("Writing the report\u2026"));
  v.status.report = report::Sent{"R-42"};
  frame();
  EXPECT_TRUE(rec.has("Close"));
  EXPECT_TRUE(rec.has("R-42"));
}

TEST_F(Report, ReplyAddress) {
  d.email = "  me@example.org ";
  // Blank words keep Send disabled, so this test goes through Save, which does not need any.
  d.words = "   ";
  frame();
  rec.click("Save to Downloads");
  frame();
  ASSERT_TRUE(out.ask);
  EXPECT_EQ(out.ask->kind, ReportAsk::Kind::Save);
  EXPECT_EQ(out.ask->words, "   ") << "as typed";
  EXPECT_EQ(out.ask->reply_to, "me@example.org");
  v.account.state = AccountState::SignedIn;
  v.account.who = "ana@example.org";
  // Ends the first save; until its number arrives the dialog is busy and the second click on Save
  // would do nothing.
  v.status.report_seq = 1;
  v.status.report = report::Stopped{};
  frame();
  EXPECT_FALSE(rec.has("optional")) << "no e-mail box while signed in";
  rec.click("Save to Downloads");
  frame();
  // The address typed earlier is still in the dialog, yet it must not be used once an account is
  // on offer.
  EXPECT_EQ(out.ask->reply_to, std::nullopt) << "box unticked";
}

}  // namespace
}  // namespace sk::ui
