/*
 * Pins the exact wording of the notes and checks that the matcher accepts the receiving notes for
 * one computer but not those for another whose name merely starts the same.
 */
#include "core/transfer/notes.h"

#include <gtest/gtest.h>

namespace sk::transfer {
namespace {

TEST(Notes, ReceivingAndMatching) {
  ClipItem f = ClipItem::File{"a", 1, "h", ""};
  EXPECT_EQ(receiving_note({f}, "Study"), "Receiving 1 file from Study");
  EXPECT_EQ(receiving_note(std::vector<ClipItem>(1000, f), "Study"), "Receiving 200 files from Study");
  // A rich item is not a file, so it adds nothing to the count, and zero takes the plural.
  EXPECT_EQ(receiving_note({ClipItem::Rich{}}, "Study"), "Receiving 0 files from Study");
  // 1,572,864 is 1.5 times 1,048,576, so an MB here is 1024 * 1024 bytes, shown with one decimal.
  EXPECT_EQ(progress_note("Study", 1'572'864, 10'485'760), "Receiving from Study: 1.5 MB of 10.0 MB");

  EXPECT_TRUE(is_receiving_note_about("Receiving 2 files from Study", "Study"));
  EXPECT_TRUE(is_receiving_note_about(progress_note("Study", 1, 2), "Study"));
  EXPECT_FALSE(is_receiving_note_about("Receiving 2 files from Study 2", "Study"));
  EXPECT_FALSE(is_receiving_note_about("Receiving from Study 2: 1.0 MB of 2.0 MB", "Study"));
  EXPECT_FALSE(is_receiving_note_about("Sending 1 file to Study", "Study"));

  EXPECT_EQ(went_away_note("Study", 2), "Study went away with 2 files still to come; they carry on when it is back");
  EXPECT_EQ(carrying_on_note(1, "Study"), "Carrying on with 1 file from Study");
  EXPECT_EQ(sending_note(3, "Study"), "Sending 3 files to Study");
  EXPECT_EQ(connection_dropped_text("Study"), "the connection to Study dropped before it was all through");
}

}  // namespace
}  // namespace sk::transfer
