#include "platform/sim/sim_clipboard.h"

#include <gtest/gtest.h>

namespace sk::sim {
namespace {

TEST(SimClipboard, WritesReplaceEverythingAndMoveTheCount) {
  SimClipboard c;
  c.copy({.text = "old", .files = std::vector<std::string>{"/a"}, .marked_private = true});
  EXPECT_TRUE(c.marked_private());
  const auto before = c.change_count();
  ASSERT_TRUE(c.write_html("<b>x</b>", "x"));
  EXPECT_EQ(c.change_count(), before + 1);
  EXPECT_EQ(*c.read_text(), "x");
  EXPECT_EQ(*c.read_html(), "<b>x</b>");
  EXPECT_FALSE(c.read_files());
  EXPECT_FALSE(c.marked_private());
  EXPECT_EQ(c.calls().at(1), "write_html <b>x</b> | x");
}

TEST(SimClipboard, FailuresLeaveTheContent) {
  SimClipboard c;
  ASSERT_TRUE(c.write_text("kept"));
  c.set_failure("clipboard is busy");
  auto w = c.write_files({"/x"});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "clipboard is busy");
  EXPECT_FALSE(c.read_text());
  EXPECT_EQ(c.change_count(), 1u);
  c.set_failure(std::nullopt);
  EXPECT_EQ(*c.read_text(), "kept");
}

TEST(SimClipboard, PictureKeepsPixelsAndPng) {
  SimClipboard c;
  platform::ClipboardPicture p{1, 1, {1, 2, 3, 4}};
  ASSERT_TRUE(c.write_picture(p, {0x89, 'P'}));
  EXPECT_EQ(*c.read_picture(), p);
  EXPECT_EQ(c.content().png->size(), 2u);
  EXPECT_EQ(c.calls().back(), "read_picture");
}

}  // namespace
}  // namespace sk::sim
