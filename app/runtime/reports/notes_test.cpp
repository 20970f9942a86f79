// Notes from other computers: the list, its pictures, and what is sent back.

#include "app/runtime/reports/notes.h"

#include <gtest/gtest.h>

#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/clipboard/png.h"
#include "core/util/sha256.h"
#include "platform/sim/sim_platform.h"

namespace sk::runtime {
namespace {

using M = protocol::Message;

// A PNG of that size, padded with zero bytes after its end to `bytes` in all.
protocol::Bytes png_of(std::uint32_t w, std::uint32_t h, std::size_t bytes = 0) {
  auto png = clipboard::encode_png_rgba(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0x80));
  EXPECT_TRUE(png.ok());
  protocol::Bytes out = png.ok() ? *png : protocol::Bytes{};
  if (bytes > out.size()) out.resize(bytes, 0);
  return out;
}

struct NotesRig {
  std::shared_ptr<sim::SimPlatform> platform = std::make_shared<sim::SimPlatform>();
  testing::Rig rig{platform};
  Runtime& rt = *rig.rt;

  ui::Note note(const std::string& from, const std::string& key, std::string title = "Hi") {
    return ui::Note{from, "Phone", key, "Chat", std::move(title), "body " + key, 1, true, std::nullopt};
  }
  std::vector<ui::Note> list() { return snapshot_view(rt).notes; }
};

TEST(Notes, TheFiftyFirstRemovesTheOldestAndWithdrawsIt) {
  NotesRig r;
  for (int i = 0; i < 51; ++i) notes::receive_note(r.rt, "p", r.note("p", std::to_string(i)), std::nullopt);
  const auto list = r.list();
  ASSERT_EQ(list.size(), notes::kMaxNotes);
  EXPECT_EQ(list.front().key, "1");
  EXPECT_EQ(list.back().key, "50");
  EXPECT_EQ(r.platform->shown_notifications().size(), 51u);
  const std::vector<std::vector<std::string>> withdrawn{{"p/0"}};
  EXPECT_EQ(r.platform->withdrawn_notifications(), withdrawn);
}

TEST(Notes, AgainWithTheSameKeyReplacesInPlaceWithoutANewNotification) {
  NotesRig r;
  notes::receive_note(r.rt, "p", r.note("p", "a", "  "), std::nullopt);
  notes::receive_note(r.rt, "p", r.note("p", "b"), std::nullopt);
  notes::receive_note(r.rt, "p", r.note("p", "a", "Again"), std::nullopt);
  const auto list = r.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "Again");
  const auto shown = r.platform->shown_notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].tag, "p/a");
  EXPECT_EQ(shown[0].title, "Chat \u00B7 Phone");  // a blank title gives the sender's name
  EXPECT_EQ(shown[1].title, "Chat \u00B7 Hi");
}

TEST(Notes, PicturesOnlyOfTheRightSize) {
  NotesRig r;
  log::Capture logs("skerrivale::runtime::notes=warn");
  struct Case {
    protocol::Bytes png;
    bool taken;
    std::string warning;
  };
  const std::vector<Case> cases{
      {png_of(256, 256, 65536), true, ""},
      {png_of(256, 256, 65537), false, "Phone sent an icon that is not one: 65537 bytes, Some((256, 256))"},
      {png_of(257, 10), false, "sent an icon that is not one: "},
      {protocol::Bytes{'n', 'o', 't'}, false, "Phone sent an icon that is not one: 3 bytes, None"},
      {protocol::Bytes{}, false, "Phone sent an icon that is not one: 0 bytes, None"},
  };
  auto session = testing::session_for(r.rt, "p");
  r.rt.engine.known["p"] = testing::peer("p", "Phone");
  for (const auto& c : cases) {
    notes::receive_note_icon(r.rt, "p", "k", c.png);
    const std::string digest = util::digest_hex(c.png);
    std::lock_guard lock(r.rt.icons_mu);
    EXPECT_EQ(r.rt.note_icons.count(digest), c.taken ? 1u : 0u) << c.png.size();
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.contains(c.warning)) << c.warning;
    }
  }
  // The picture came first: the note that names it gets it at once, and the notification shows it.
  const std::string digest = util::digest_hex(cases[0].png);
  notes::receive_note(r.rt, "p", r.note("p", "k"), digest);
  ASSERT_EQ(r.list().size(), 1u);
  EXPECT_EQ(r.list()[0].icon, digest);
  ASSERT_EQ(r.platform->shown_notifications().size(), 1u);
  EXPECT_EQ(r.platform->shown_notifications()[0].icon->size(), 65536u);
  // A note naming a picture its sender never sent keeps none.
  notes::receive_note(r.rt, "q", r.note("q", "k"), digest);
  EXPECT_FALSE(r.list()[1].icon.has_value());
}

TEST(Notes, AFloodOfPicturesIsBoundedPerSender) {
  NotesRig r;
  for (std::uint32_t i = 1; i <= notes::kMaxIconsPerSender + 20; ++i)
    notes::receive_note_icon(r.rt, "p", "k", png_of(i % 200 + 1, i / 200 + 1));
  std::lock_guard lock(r.rt.icons_mu);
  EXPECT_EQ(r.rt.icons_expected["p"].size(), notes::kMaxIconsPerSender);
  EXPECT_EQ(r.rt.note_icons.size(), notes::kMaxIconsPerSender);
}

TEST(Notes, DismissAndReplyGoToTheSender) {
  NotesRig r;
  auto session = testing::session_for(r.rt, "p");
  notes::receive_note(r.rt, "p", r.note("p", "a"), std::nullopt);
  ui::Note quiet = r.note("p", "b");
  quiet.can_reply = false;
  notes::receive_note(r.rt, "p", quiet, std::nullopt);

  apply_request(r.rt, ipc::req::ReplyToNote{"p", "a", "   "});  // blank: not sent
  apply_request(r.rt, ipc::req::ReplyToNote{"p", "b", "no"});   // takes no replies
  apply_request(r.rt, ipc::req::ReplyToNote{"p", "a", " on my way "});
  apply_request(r.rt, ipc::req::DismissNote{"p", "b"});
  const auto sent = testing::drain(session);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (M{M::NotificationReply{"a", " on my way "}}));
  EXPECT_EQ(sent[1], M{M::NotificationDismiss{"b"}});
  ASSERT_EQ(r.list().size(), 1u);
  EXPECT_EQ(r.list()[0].key, "a");
  const std::vector<std::vector<std::string>> withdrawn{{"p/b"}};
  EXPECT_EQ(r.platform->withdrawn_notifications(), withdrawn);

  // The sender takes it back itself.
  on_network_event(r.rt, net::event::Message{"p", M{M::NotificationGone{"a"}}});
  EXPECT_TRUE(r.list().empty());
}

}  // namespace
}  // namespace sk::runtime
