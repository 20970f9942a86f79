/*
 * Drives the strip through a Recorder, which keeps the drawn texts and rectangles and can click a
 * button by its label. The tests set fields of a View, draw, click and draw again, then compare
 * the requests that came out. A click is queued and reaches its button during the following draw,
 * which is why each click is followed by another one.
 */
#include "app/pages/frame/notice_strip.h"

#include <gtest/gtest.h>

#include "app/ui/recording.h"

namespace sk::ui::notices {
namespace {

// Holds what lives on between frames: the declined cables and the requests sent so far. The
// recorder's size sets the width the notices get, so a test can ask for a narrow strip.
struct Strip {
  explicit Strip(Vec2 size = {300, 1500}) : rec(size) {}
  Recorder rec;
  View v;
  std::set<std::string> declined;
  StripSlots slots;
  std::vector<ipc::Request> sent;
  void draw() {
    // Slots start empty for every frame. Without this, one click would be sent again by each later
    // draw.
    slots = {};
    rec.frame([&](Ui& ui) { draw_notices(ui, v, declined, slots, {}, {}); });
    for (auto& r : strip_requests(slots, declined)) sent.push_back(r);
  }
};

TEST(NoticeStrip, WhichNoticesShow) {
  Strip s;
  s.v.status.permissions_ok = false;
  s.v.status.capture_error = "no XInput";
  s.v.config.crash_reports = true;
  // Two crashes wait, but crash_reports is on, so this notice must stay away.
  s.v.status.crashes_waiting = 2;
  s.v.status.waking = {{"a", 1}, {"b", 1}};
  s.v.engine.known["a"].name = "Desk";
  s.v.engine.known["b"].name = "Attic";
  s.draw();
  EXPECT_TRUE(s.rec.has("Permission needed"));
  EXPECT_FALSE(s.rec.has("Input capture unavailable")) << "the permission notice stands in its place";
  EXPECT_FALSE(s.rec.has("Skerrivale stopped with an error")) << "crash reports go without asking";
  EXPECT_TRUE(s.rec.has("Waking Desk, Attic"));
  ASSERT_TRUE(s.rec.click("Open System Settings"));
  s.draw();
  // The first draw sent nothing and the second sent the one request that was clicked.
  ASSERT_EQ(s.sent.size(), 1u);
  EXPECT_EQ(s.sent[0], ipc::Request(ipc::req::RequestPermissions{}));
  EXPECT_EQ(crash_sentence(1), "Something went wrong in an earlier run. Sending what happened helps it get fixed.");
  EXPECT_EQ(crash_sentence(3), "Something went wrong in 3 earlier runs. Sending what happened helps it get fixed.");
}

TEST(NoticeStrip, CrashButtonsAndActionError) {
  struct Case {
    const char* button;
    ipc::Request want;
  } cases[] = {{"Send", ipc::req::SendCrashes{false}},
               {"Always send", ipc::req::SendCrashes{true}},
               {"Don't send", ipc::req::DiscardCrashes{}}};
  // A fresh strip for each button, so that the sent list holds that button's request alone.
  for (const auto& c : cases) {
    Strip s;
    s.v.status.permissions_ok = true;
    s.v.status.crashes_waiting = 1;
    s.draw();
    ASSERT_TRUE(s.rec.click(c.button)) << c.button;
    s.draw();
    ASSERT_EQ(s.sent.size(), 1u) << c.button;
    EXPECT_EQ(s.sent[0], c.want) << c.button;
  }
  Strip s;
  s.v.status.permissions_ok = true;
  s.v.status.action_error = action_error::invite{"the phone did not answer"};
  s.draw();
  EXPECT_TRUE(s.rec.has("Could not ask that device to be a screen"));
  // The error text was given in lower case and is shown with its first letter raised.
  EXPECT_TRUE(s.rec.has("The phone did not answer"));
  ASSERT_TRUE(s.rec.click("Dismiss"));
  s.draw();
  EXPECT_EQ(s.sent.back(), ipc::Request(ipc::req::DismissActionError{}));
}

TEST(NoticeStrip, CableOffersAndNarrowButtonRows) {
  // At 150 wide a card leaves at most 130 for its body, too little for both cable buttons side by
  // side.
  Strip s({150, 1500});
  s.v.status.permissions_ok = true;
  s.v.status.plugged_phones = {{"S1", "Pixel"}, {"S2", "Galaxy"}};
  s.draw();
  EXPECT_TRUE(s.rec.has("Pixel is plugged in"));
  EXPECT_TRUE(s.rec.has("Galaxy is plugged in"));
  const auto* use = s.rec.find("Use the cable");
  const auto* later = s.rec.find("Not now");
  ASSERT_TRUE(use && later);
  EXPECT_GT(later->rect.min.y, use->rect.min.y) << "too narrow: the right group takes its own row";
  ASSERT_TRUE(s.rec.click("Not now"));
  // Two draws are needed. The first still shows the offer, because the click lands while it is
  // being drawn and the serial joins the declined set afterwards; the second leaves it out.
  s.draw();
  s.draw();
  EXPECT_FALSE(s.rec.has("Pixel is plugged in"));
  EXPECT_TRUE(s.rec.has("Galaxy is plugged in"));
  s.v.status.plugged_phones = {{"S2", "Galaxy"}};
  // This draw without S1 is what drops its refusal. If the phone were put back before any draw,
  // the offer would stay hidden.
  s.draw();
  s.v.status.plugged_phones = {{"S1", "Pixel"}, {"S2", "Galaxy"}};
  s.draw();
  EXPECT_TRUE(s.rec.has("Pixel is plugged in")) << "plugged in again, offered again";
}

// Too narrow for the title and what stands at its right: the title takes a line
// of its own and wraps inside the width, the rest goes under it.
TEST(NoticeStrip, ANarrowRowWrapsItsTitle) {
  Recorder rec({120, 400});
  const std::string title = "Apps that run as administrator";
  rec.frame([&](Ui& ui) {
    button_row(
        ui, [&](Ui& l) { l.label(title, {.wrap = l.wraps_text()}); },
        [&](Ui& r) { r.label("Good to know"); });
  });
  const ItemRecord* t = rec.find(title);
  const ItemRecord* pill = rec.find("Good to know");
  ASSERT_TRUE(t && pill);
  // Half a point of slack past the 120 wide area allows for rounding in the text layout.
  EXPECT_LE(t->rect.max.x, 120.5f) << "the title runs past the edge";
  // 13 * 1.25 is 16.25, so a title on a single line of about that height fails here.
  EXPECT_GT(t->rect.height(), 13 * 1.25f) << "on more than one line";
  EXPECT_GE(pill->rect.min.y, t->rect.max.y);
  EXPECT_EQ(pill->rect.max.x, 120) << "under it, at the right edge";
}

// Covers names that resolve and names that do not. Peer "a" has a row and is connected, while "x"
// and "p" are in neither list and get a general word instead.
TEST(NoticeStrip, WatchedScreensAndNewScreens) {
  Strip s;
  s.v.status.permissions_ok = true;
  Row r;
  r.id = "a";
  r.name = "Desk";
  s.v.rows = {r};
  DeviceInfo a;
  a.id = "a";
  a.name = "Desk";
  s.v.engine.peers["a"] = a;  // a new screen is named by the computer connected now
  // Monitor 0 is shown as "Screen 1", and 0xffffffff is shown as a new screen instead of a number.
  s.v.status.mirroring = {{"a", 0u, {}}, {"x", 0xffffffffu, {}}};
  s.v.status.extended = {{"a", std::nullopt}, {"p", std::nullopt}, {"q", 2u}};
  s.draw();
  EXPECT_TRUE(s.rec.has("Screen 1 watched by Desk"));
  EXPECT_TRUE(s.rec.has("New screen watched by a device"));
  EXPECT_TRUE(s.rec.has("For Desk. Should macOS ask what to show on it, choose Extended Display."));
  EXPECT_TRUE(s.rec.has("For a phone. Should macOS ask what to show on it, choose Extended Display."));
  auto stops = s.rec.find_all("Stop");
  ASSERT_EQ(stops.size(), 2u);
  // Both buttons read "Stop", so the click goes by id. The second one belongs to "x", as the rows
  // follow the order of the mirroring list.
  s.rec.context().queue_click(stops[1]->id);
  s.draw();
  EXPECT_EQ(s.sent.back(), ipc::Request(ipc::req::StopSharing{"x", 0xffffffffu}));
}

}  // namespace
}  // namespace sk::ui::notices
