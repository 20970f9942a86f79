#include "app/pages/view_texts.h"

#include <gtest/gtest.h>

#include "app/ui/texts.h"
#include "app/ui/theme.h"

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
  r.link->rtt_ms.reset();
  EXPECT_EQ(*link_text(r, 0), std::pair(std::string("cable"), theme::e(11)));
  Row off;
  EXPECT_FALSE(link_text(off, 0));
  off.last_seen = 1000;
  EXPECT_EQ(link_text(off, 1000 + 5 * 60'000)->first, "last seen 5 minutes ago");
}

TEST(ViewTexts, CardLines) {
  Row r;
  r.pending = Pending::Request;
  EXPECT_EQ(card_status_lines(r), std::vector<std::string>{"Waiting for them to allow\u2026"});
  r.words = "blue fox";
  EXPECT_EQ(card_status_lines(r)[1], "they should see blue fox");
  Row t;
  t.trust = Trust::ByHand;
  t.nearby = true;
  t.online = true;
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
  d.info->shared_screens.resize(1);
  d.info->accepts_input = true;
  EXPECT_EQ(card_status_lines(d)[1], "keyboard, trackpad and screen");
  Row a;
  a.pending = Pending::Asking;
  a.introduced_by = "Desk";
  EXPECT_EQ(card_status_lines(a), std::vector<std::string>{"Introduced by Desk, waiting for your answer"});
}

TEST(ViewTexts, PeerName) {
  View v;
  v.engine.known["k"].name = "Known";
  v.engine.peers["p"].name = "";
  EXPECT_EQ(peer_name(v, "k"), "Known");
  EXPECT_EQ(peer_name(v, "p"), "");
  EXPECT_EQ(peer_name(v, "x"), "another computer");
}

// The clipboard's note on a computer's row: this computer's own state first, then the row's.
TEST(ViewTexts, ClipboardNote) {
  const std::uint64_t now = 1'000'000;
  const struct {
    bool sharing, online, listed, their_clipboard_off;
    std::optional<std::uint64_t> paused_until;
    std::optional<std::string> note;
  } cases[] = {
      {false, true, true, false, {}, "Clipboard sharing is off on this computer"},
      {false, false, false, false, {}, "Clipboard sharing is off on this computer"},
      {false, true, true, false, now + 60'000, "Clipboard sharing is off on this computer"},
      {true, true, true, false, now + 60'000, "Clipboard sharing is paused here until " + format_date_time(now + 60'000)},
      {true, true, true, false, now, std::nullopt},  // the pause is over
      {true, true, true, true, {}, "Clipboard sharing is off on Bee"},
      {true, true, true, false, {}, std::nullopt},
      {true, false, true, false, {}, "Bee is not connected"},
      {true, true, false, false, {}, "Bee is not connected"},
  };
  for (const auto& c : cases) {
    View v;
    v.config.share_clipboard = c.sharing;
    v.status.clipboard_paused_until = c.paused_until;
    Row r;
    r.id = "b";
    r.name = "Bee";
    r.online = c.online;
    if (c.listed) {
      DeviceInfo d;
      d.name = "Bee";
      d.clipboard_off = c.their_clipboard_off;
      v.engine.peers["b"] = d;
    }
    EXPECT_EQ(clipboard_note(r, v, now), c.note) << c.sharing << c.online << c.listed << c.their_clipboard_off;
  }
}

}  // namespace
}  // namespace sk::ui
