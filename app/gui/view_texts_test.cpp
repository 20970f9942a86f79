/*
 * Checks the wording shown for a computer: its link, its status lines and its name. Each test
 * fills in a Row or View by hand and changes one field at a time, so later expectations build on
 * the fields set before them. The dark theme is chosen first in the link test because the expected
 * colours are looked up in the current theme.
 */
#include "app/gui/view_texts.h"

#include <gtest/gtest.h>

#include "app/gui/theme.h"

namespace sk::ui {
namespace {

TEST(ViewTexts, LinkSummary) {
  theme::set_light(false);
  Row r;
  r.online = true;
  EXPECT_FALSE(link_text(r, 0)) << "online without a link";
  r.link = Link{};
  EXPECT_EQ(link_text(r, 0)->first, "connecting");
  r.link->direct = false;
  r.link->rtt_ms = 40;
  EXPECT_EQ(*link_text(r, 0), std::pair(std::string("via relay, 40 ms"), theme::e(12)));
  r.link->direct = true;
  r.link->cable = true;
  // With no round-trip time the text is just "cable", with no trailing figure.
  r.link->rtt_ms.reset();
  EXPECT_EQ(*link_text(r, 0), std::pair(std::string("cable"), theme::e(11)));
  Row off;
  EXPECT_FALSE(link_text(off, 0));
  off.last_seen = 1000;
  // Times are in milliseconds: now is 1000 + 300000, which is 300000 after last_seen, or five
  // minutes.
  EXPECT_EQ(link_text(off, 1000 + 5 * 60'000)->first, "last seen 5 minutes ago");
}

TEST(ViewTexts, CardLines) {
  Row r;
  r.pending = Pending::Request;
  EXPECT_EQ(card_status_lines(r), std::vector<std::string>{"Waiting for them to allow\u2026"});
  r.words = "blue fox";
  // The words add a second line below the waiting one, hence index 1.
  EXPECT_EQ(card_status_lines(r)[1], "they should see blue fox");
  Row t;
  t.trust = Trust::ByHand;
  t.nearby = true;
  t.online = true;
  // A computer trusted by hand that is nearby reads "Connecting" only while it is offline.
  EXPECT_EQ(card_status_lines(t), std::vector<std::string>{"Not paired"}) << "online is never Connecting";
  t.online = false;
  EXPECT_EQ(card_status_lines(t), std::vector<std::string>{"Connecting\u2026"});
  Row d;
  d.info = DeviceInfo{};
  d.os_label = "Linux";
  EXPECT_EQ(card_status_lines(d)[1], "keyboard and trackpad");
  d.info->monitors.resize(1);
  EXPECT_EQ(card_status_lines(d)[1], "1 monitor");
  d.info->monitors.clear();
  // One shared screen adds "and screen" once the monitor list is empty again.
  d.info->shared_screens.resize(1);
  d.info->accepts_input = true;
  EXPECT_EQ(card_status_lines(d)[1], "keyboard, trackpad and screen");
  Row a;
  a.pending = Pending::Asking;
  a.introduced_by = "Desk";
  EXPECT_EQ(card_status_lines(a), std::vector<std::string>{"Introduced by Desk, waiting for your answer"});
}

// An empty name is returned as it stands; the general wording is for an id found in neither map.
TEST(ViewTexts, PeerName) {
  View v;
  v.engine.known["k"].name = "Known";
  v.engine.peers["p"].name = "";
  EXPECT_EQ(peer_name(v, "k"), "Known");
  EXPECT_EQ(peer_name(v, "p"), "");
  EXPECT_EQ(peer_name(v, "x"), "another computer");
}

}  // namespace
}  // namespace sk::ui
