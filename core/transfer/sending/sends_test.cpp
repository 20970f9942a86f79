#include "core/transfer/sending/sends.h"

#include "core/transfer/sending/copied.h"

#include <gtest/gtest.h>

namespace sk::transfer {
namespace {

OfferedItem offered(std::string hash, std::uint64_t len = 3) {
  return {{std::make_shared<const Bytes>(len, 'x')}, ClipItem::File{"f", len, std::move(hash), ""}};
}

Sends table(bool keep) {
  Sends s;
  OutgoingSend send;
  send.peer = "b";
  send.seq = 4;
  send.items = {offered("h0"), offered("h1")};
  send.note = "Sending 2 files to B";
  send.idle_since = Instant{};
  send.pending = {0, 1};
  send.keep = keep;
  s[4] = send;
  return s;
}

TEST(Sends, ChosenFilesBecomeAnOffer) {
  CopiedFiles files;
  files.files = {{"/home/me/a.txt", "", "ha", 3}, {"/home/me/Photos/2024/b.jpg", "Photos/2024", "hb", 9}};
  Instant now = Instant{} + std::chrono::seconds(3);
  NewSend s = make_file_send(files, 12, "study-id", "Study", true, now);
  const auto* offer = s.offer.get<protocol::Message::FileOffer>();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->seq, 12u);
  ASSERT_EQ(offer->items.size(), 2u);
  EXPECT_EQ(offer->items[1], ClipItem(ClipItem::File{"b.jpg", 9, "hb", "Photos/2024"}));
  EXPECT_EQ(s.send.pending, (std::set<std::uint16_t>{0, 1}));
  EXPECT_EQ(s.send.note, "Sending 2 files to Study");
  EXPECT_EQ(s.send.idle_since, std::optional<Instant>(now));
  EXPECT_TRUE(s.send.keep);
  EXPECT_FALSE(s.send.requested);
  EXPECT_EQ(std::get<Path>(s.send.items[0].source.from), Path("/home/me/a.txt"));
}

TEST(Sends, RequestsAndResumes) {
  Sends s = table(true);
  EXPECT_FALSE(request_item(s, "someone else", 4, 0));
  EXPECT_TRUE(s[4].idle_since.has_value());
  EXPECT_FALSE(request_item(s, "b", 4, 2));  // past the end: answered as over
  EXPECT_FALSE(s[4].idle_since.has_value());
  EXPECT_TRUE(s[4].requested);
  auto one = request_item(s, "b", 4, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->item, 1);

  EXPECT_FALSE(resume_item(s, "b", 4, 1, "another hash", 0));
  EXPECT_FALSE(resume_item(s, "b", 4, 1, "H1", 0));
  EXPECT_FALSE(resume_item(s, "b", 5, 1, "h1", 0));
  EXPECT_FALSE(resume_item(s, "b", 4, 2, "h1", 0));
  EXPECT_FALSE(resume_item(s, "b", 4, 1, "h1", 2));  // past the end of a one-chunk item
  EXPECT_EQ(end_item(s, "b", 4, 1, Instant{}), std::nullopt);
  EXPECT_EQ(s[4].finished, (std::set<std::uint16_t>{1}));
  ASSERT_TRUE(resume_item(s, "b", 4, 1, "h1", 1));
  EXPECT_EQ(s[4].pending, (std::set<std::uint16_t>{0, 1}));
  EXPECT_TRUE(s[4].finished.empty());
}

TEST(Sends, TheLastItemEndsOrIdlesTheSend) {
  Instant later = Instant{} + std::chrono::seconds(5);
  Sends kept = table(true);
  EXPECT_EQ(end_item(kept, "x", 4, 0, later), std::nullopt);  // another computer's send
  EXPECT_EQ(end_item(kept, "b", 4, 0, later), std::nullopt);
  EXPECT_EQ(end_item(kept, "b", 4, 1, later), std::optional<std::string>("Sending 2 files to B"));
  ASSERT_EQ(kept.count(4), 1u);
  EXPECT_EQ(kept[4].idle_since, std::optional<Instant>(later));

  Sends gone = table(false);
  end_item(gone, "b", 4, 0, later);
  EXPECT_EQ(end_item(gone, "b", 4, 1, later), std::optional<std::string>("Sending 2 files to B"));
  EXPECT_TRUE(gone.empty());
}

TEST(Sends, StreamingStopsWhenTheReceiverCancels) {
  Sends s = table(false);
  auto src = open_send_source(SendItem{{std::make_shared<const Bytes>(4 * 65'536, 'z')},
                                       ClipItem::File{"f", 4 * 65'536, "h", ""}, 4, 0});
  ASSERT_TRUE(src.ok());
  std::vector<std::uint32_t> handed;
  auto result = stream_item(*src, 1, [&] { return still_wanted(s, "b", 4, 0); }, [&](IncomingChunk c) {
    handed.push_back(c.index);
    if (c.index == 2) note_cancelled_item(s, "b", 4, 0);
    return true;
  });
  EXPECT_EQ(result.end, StreamEnd::Stopped);
  EXPECT_EQ(handed, (std::vector<std::uint32_t>{1, 2}));

  // A resume wants it again.
  ASSERT_TRUE(resume_item(s, "b", 4, 0, "h0", 1));
  EXPECT_TRUE(still_wanted(s, "b", 4, 0));
  handed.clear();
  result = stream_item(*src, 2, [&] { return still_wanted(s, "b", 4, 0); }, [&](IncomingChunk c) {
    handed.push_back(c.index);
    return c.index < 3;
  });
  EXPECT_EQ(result.end, StreamEnd::Closed);
  EXPECT_EQ(handed, (std::vector<std::uint32_t>{2, 3}));

  auto shrunk = open_send_source(SendItem{{std::make_shared<const Bytes>(10, 'z')}, ClipItem::File{"f", 20, "h", ""}, 4, 0});
  result = stream_item(*shrunk, 0, {}, [](IncomingChunk) { return true; });
  EXPECT_EQ(result.end, StreamEnd::ReadFailed);
  EXPECT_EQ(result.error->to_string(), "item is shorter than the 20 bytes offered");
}

}  // namespace
}  // namespace sk::transfer
