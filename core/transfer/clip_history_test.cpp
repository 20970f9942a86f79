#include "core/transfer/clip_history.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace sk::clip_history {
namespace {

ManualClock clock_at_start;

NewRecord rec(ClipDirection d, std::string peer, ClipStage stage, ClipOrigin origin = std::nullopt,
              std::string what = "Text") {
  return NewRecord{d, std::move(peer), "Study", std::move(what), "detail", std::move(stage), std::move(origin), {}};
}
OfferOrigin offer(std::uint64_t seq, std::set<std::uint16_t> items, bool files = false) { return {files, seq, std::move(items)}; }
ClipStage stage(ClipStage::Kind k, std::string reason = {}) { return {k, std::move(reason)}; }
ClipPayload bytes(std::uint64_t n) { return payload::Text{std::make_shared<const std::string>(n, 'x')}; }

TEST(ClipHistory, AddingKeepsAHundredAndDropsRepeatedSkips) {
  ClipHistory h;
  log::Capture logs("info");
  EXPECT_TRUE(add_record(h, rec(ClipDirection::out, "a", stage(ClipStage::Skipped, "private")), clock_at_start));
  EXPECT_TRUE(logs.contains("clipboard history: Text to Study (0) -- Skipped(\"private\")"));
  EXPECT_FALSE(add_record(h, rec(ClipDirection::out, "a", stage(ClipStage::Skipped, "private")), clock_at_start));
  EXPECT_TRUE(add_record(h, rec(ClipDirection::out, "a", stage(ClipStage::Failed, "x")), clock_at_start));
  EXPECT_TRUE(add_record(h, rec(ClipDirection::out, "a", stage(ClipStage::Failed, "x")), clock_at_start));
  for (int i = 0; i < 8; ++i) add_record(h, rec(ClipDirection::in, "b", stage(ClipStage::Done)), clock_at_start);
  EXPECT_TRUE(add_record(h, rec(ClipDirection::out, "a", stage(ClipStage::Skipped, "private")), clock_at_start));
  EXPECT_EQ(h.records.back().id, 11u);
  EXPECT_EQ(h.records.back().when_ms, clock_at_start.system_ms());

  ClipHistory many;
  for (int i = 0; i < 150; ++i) add_record(many, rec(ClipDirection::in, "b", stage(ClipStage::Done)), clock_at_start);
  ASSERT_EQ(many.records.size(), 100u);
  EXPECT_EQ(many.records.front().id, 50u);
  clear(many);
  add_record(many, rec(ClipDirection::in, "b", stage(ClipStage::Done)), clock_at_start);
  EXPECT_EQ(many.records.front().id, 150u);
}

TEST(ClipHistory, StagesMoveForward) {
  ClipHistory h;
  add_record(h, rec(ClipDirection::out, "a", stage(ClipStage::Offered), offer(3, {0, 1})), clock_at_start);
  add_record(h, rec(ClipDirection::in, "a", stage(ClipStage::Moving), offer(3, {0})), clock_at_start);
  h.records[0].unasked = true;
  EXPECT_EQ(visible(h).size(), 1u);
  auto view = to_view(h);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0].state, ui::ClipState(ui::clip_state::moving{}));
  EXPECT_EQ(view[0].direction, ClipDirection::in);
  EXPECT_FALSE(view[0].can_copy);
  EXPECT_TRUE(mark_moving(h, "a", 3, 1));
  EXPECT_FALSE(mark_moving(h, "a", 3, 0));  // already moving
  EXPECT_EQ(visible(h).size(), 2u);
  EXPECT_FALSE(mark_item_sent(h, "a", 3, 0));
  EXPECT_TRUE(mark_item_sent(h, "a", 3, 1));
  EXPECT_EQ(h.records[0].state.kind, ClipStage::Done);
  // A failure after sending turns an outgoing Done entry Failed, never an incoming one.
  EXPECT_TRUE(mark_failed(h, ClipDirection::out, "a", 3, 0, "it was lost"));
  EXPECT_EQ(h.records[0].state, stage(ClipStage::Failed, "it was lost"));
  EXPECT_FALSE(mark_failed(h, ClipDirection::out, "a", 3, 0, "again"));
  EXPECT_TRUE(put_item_or_fail(h, "a", 3, 0, std::nullopt, bytes(5)));
  view = to_view(h);
  EXPECT_EQ(view[0].state, ui::ClipState(ui::clip_state::failed{"it was lost"}));
  EXPECT_TRUE(view[1].can_copy);
  EXPECT_FALSE(mark_failed(h, ClipDirection::in, "a", 3, 0, "late"));
  EXPECT_FALSE(mark_skipped(h, "a", 3, 0, "late"));
  EXPECT_FALSE(put_item_or_fail(h, "a", 3, 0, std::string("x"), bytes(5)));
  EXPECT_FALSE(mark_failed(h, ClipDirection::in, "z", 3, 0, "nobody"));
}

TEST(ClipHistory, NewestMatchWinsAndMovingFailsOnDisconnect) {
  ClipHistory h;
  add_record(h, rec(ClipDirection::in, "a", stage(ClipStage::Moving), offer(1, {0}), "old"), clock_at_start);
  add_record(h, rec(ClipDirection::in, "a", stage(ClipStage::Moving), offer(1, {0}), "new"), clock_at_start);
  add_record(h, rec(ClipDirection::out, "a", stage(ClipStage::Moving), offer(2, {0})), clock_at_start);
  add_record(h, rec(ClipDirection::out, "b", stage(ClipStage::Moving), offer(2, {0})), clock_at_start);
  EXPECT_EQ(find_entry(h, ClipDirection::in, "a", 1, 0)->what, "new");
  EXPECT_TRUE(put_item_or_fail(h, "a", 1, 0, std::string("access denied"), std::nullopt));
  EXPECT_EQ(h.records[1].state, stage(ClipStage::Failed, "could not put it on the clipboard: access denied"));
  EXPECT_TRUE(fail_moving(h, "a", "the connection to Study dropped before it was all through"));
  EXPECT_EQ(h.records[0].state.kind, ClipStage::Failed);
  EXPECT_EQ(h.records[2].state.kind, ClipStage::Failed);
  EXPECT_EQ(h.records[3].state.kind, ClipStage::Moving);
  EXPECT_FALSE(fail_moving(h, "a", "again"));
}

TEST(ClipHistory, FileGroupsSettleAsAWhole) {
  ClipHistory h;
  auto group = [&](std::uint64_t seq) {
    add_record(h, rec(ClipDirection::in, "a", stage(ClipStage::Moving), offer(seq, {0, 1, 2, 3, 4}, true)), clock_at_start);
  };
  group(1);
  EXPECT_FALSE(mark_failed(h, ClipDirection::in, "a", 1, 2, "it did not fit"));
  EXPECT_EQ(h.records[0].state.kind, ClipStage::Moving);
  std::vector<transfer::SavedFile> three = {{"/t/a", "h"}, {"/t/b", "h"}, {"/t/c", "h"}};
  EXPECT_TRUE(settle_file_group(h, "a", 1, three, 2, std::nullopt));
  EXPECT_EQ(h.records[0].state, stage(ClipStage::Failed, "only 3 of 5 arrived (it did not fit); those are ready to paste"));
  EXPECT_TRUE(h.records[0].payload.has_value());
  EXPECT_FALSE(settle_file_group(h, "a", 1, three, 0, std::nullopt));

  group(2);
  EXPECT_TRUE(settle_file_group(h, "a", 2, three, 2, std::nullopt));
  EXPECT_EQ(h.records[1].state, stage(ClipStage::Failed, "only 3 of 5 arrived (it did not arrive); those are ready to paste"));
  group(3);
  EXPECT_TRUE(settle_file_group(h, "a", 3, {}, 5, std::nullopt));
  EXPECT_EQ(h.records[2].state, stage(ClipStage::Failed, "it did not arrive"));
  EXPECT_FALSE(h.records[2].payload.has_value());
  group(4);
  EXPECT_TRUE(settle_file_group(h, "a", 4, three, 0, std::string("the clipboard is busy")));
  EXPECT_EQ(h.records[3].state, stage(ClipStage::Failed, "could not put them on the clipboard: the clipboard is busy"));
  group(5);
  EXPECT_TRUE(settle_file_group(h, "a", 5, three, 0, std::nullopt));
  EXPECT_EQ(h.records[4].state.kind, ClipStage::Done);
}

TEST(ClipHistory, PayloadsShareACap) {
  ClipHistory h;
  for (int i = 0; i < 3; ++i) add_record(h, rec(ClipDirection::in, "a", stage(ClipStage::Done)), clock_at_start);
  set_newest_payload(h, bytes(1));
  h.records[0].payload = bytes(30ULL << 20);
  h.records[1].payload = bytes(30ULL << 20);
  set_newest_payload(h, bytes(10ULL << 20));  // 70 MiB: the oldest goes
  EXPECT_FALSE(h.records[0].payload);
  EXPECT_TRUE(h.records[1].payload);
  EXPECT_TRUE(h.records[2].payload);
  set_newest_payload(h, bytes(65ULL << 20));  // alone above the cap: everything goes
  EXPECT_FALSE(h.records[1].payload);
  EXPECT_FALSE(h.records[2].payload);
  EXPECT_EQ(h.records.size(), 3u);
  EXPECT_EQ(payload_size(payload::Rich{"<b>", std::string("b")}), 4u);
  EXPECT_EQ(payload_size(payload::Files{{{"/a", "hh"}}}), 2 * sizeof(std::filesystem::path::value_type) + 2);
  ClipHistory none;
  set_newest_payload(none, bytes(1));  // nothing to attach it to
}

TEST(ClipHistory, TextPreview) {
  EXPECT_EQ(text_preview("  \nsecond line \nthird"), "\u201csecond line\u2026\u201d \u00b7 21 characters");
  std::string hundred(100, 'q');
  EXPECT_EQ(text_preview(hundred), "\u201c" + std::string(80, 'q') + "\u2026\u201d \u00b7 100 characters");
  EXPECT_EQ(text_preview("x"), "\u201cx\u201d \u00b7 1 character");
  EXPECT_EQ(text_preview("one line\n"), "\u201cone line\u201d \u00b7 9 characters");
  EXPECT_EQ(text_preview("   " + hundred), "\u201c" + std::string(77, 'q') + "\u2026\u201d \u00b7 103 characters");
}

}  // namespace
}  // namespace sk::clip_history
