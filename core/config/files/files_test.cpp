/*
 * Checks reading, retrying, owner-only writing and setting aside against real files in a temporary
 * folder. The retry test swaps the real pause for a counter, so it runs without sleeping and can
 * tell how many attempts were made. The tests compare exact error texts too, so rewording a
 * message breaks them.
 */
#include "core/config/files/files.h"

#include <gtest/gtest.h>

#include "core/config/files/test_access.h"
#include "core/config/files/test_dir.h"
#include "core/config/files/test_fifo.h"

namespace sk {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// A plain global, because PauseFn is a bare function pointer and cannot carry state.
int g_pauses = 0;
void count_pause(int ms) {
  EXPECT_EQ(ms, 150);
  ++g_pauses;
}

// Starts the count at zero and puts the real pause back on leaving the scope, also when an ASSERT
// ends the test early.
struct PauseCounter {
  PauseCounter() {
    g_pauses = 0;
    fsutil::set_retry_pause(&count_pause);
  }
  ~PauseCounter() { fsutil::set_retry_pause(nullptr); }
};

TEST(ReadFileWithRetry, MissingIsReportedAtOnceOtherFaultsAfterFiveAttempts) {
  TempDir dir;
  PauseCounter pauses;
  auto missing = fsutil::read_file_with_retry(dir / "nope");
  EXPECT_TRUE(missing.not_found());
  // The comma operator creates "f" first; the read then goes through that file as if it were a
  // folder.
  auto below_file = (write_text(dir / "f", "x"), fsutil::read_file_with_retry(dir / "f" / "g"));
  EXPECT_TRUE(below_file.not_found());
  EXPECT_EQ(g_pauses, 0);

  // A folder cannot be read as a file, even by root.
  auto folder = fsutil::read_file_with_retry(dir.path());
  EXPECT_FALSE(folder.ok());
  EXPECT_FALSE(folder.not_found());
  // Five attempts have four gaps between them. The two reads before added none, so the total is
  // still exactly 4.
  EXPECT_EQ(g_pauses, 4);
  EXPECT_EQ(folder.error().message(), "is a directory");

  auto good = fsutil::read_file_with_retry(dir / "f");
  EXPECT_TRUE(good.ok());
  EXPECT_EQ(good.bytes, "x");
}

#ifndef _WIN32
// A FIFO or a device where a file should be is refused at once, never waited on;
// a file the system makes up as it is read still reads.
TEST(ReadFile, OnlyRegularFilesAreReadAndNothingWaits) {
  TempDir dir;
  testing::StandInFifo fifo(dir / "config.json");
  // Without the FIFO the first case would fail as a missing file, so the test stops here.
  ASSERT_TRUE(fifo.made());
  struct Case {
    fsutil::Path path;
    const char* error;
  } cases[] = {
      {dir / "config.json", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir.path(), "is a directory"},
  };
  for (const Case& c : cases) {
    auto read = fsutil::read_file(c.path);
    EXPECT_FALSE(read.ok()) << c.path;
    EXPECT_FALSE(read.not_found()) << c.path;
    EXPECT_EQ(read.error().message(), c.error) << c.path;
  }
  // A regular file whose reported size is 0 although reading gives bytes; it fails if read_file
  // ever trusts the size.
  auto made_up = fsutil::read_file("/proc/self/cmdline");
  EXPECT_TRUE(made_up.ok());
  EXPECT_FALSE(made_up.bytes.empty());
}
#endif

TEST(WriteFileFlushed, OwnerOnlyNarrowsAnExistingFile) {
  TempDir dir;
  write_text(dir / "k", "old old old");
  // Mode 0644: group and others can read the file before the call.
  std::filesystem::permissions(dir / "k", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read |
                                              std::filesystem::perms::others_read);
  ASSERT_TRUE(fsutil::write_file_flushed(dir / "k", "new", /*owner_only=*/true));
  // The access check depends on what the test folder can keep; the content check below runs
  // regardless.
  if (sk::testing::access_lists_kept()) {
    EXPECT_TRUE(testing::owner_only(dir / "k"));
  }
  EXPECT_EQ(read_text(dir / "k"), "new");
  // The write creates a file but not the folder above it.
  EXPECT_FALSE(fsutil::write_file_flushed(dir / "missing" / "k", "x"));
}

TEST(MoveAside, TakesTheFirstFreeName) {
  TempDir dir;
  write_text(dir / "config.json", "bad");
  // The plain name and ".2" to ".5" are taken, so the sixth candidate is the first free one.
  for (const char* taken : {"config.json.broken", "config.json.broken.2", "config.json.broken.3",
                            "config.json.broken.4", "config.json.broken.5"})
    write_text(dir / taken, "older");
  auto moved = files::move_aside(dir / "config.json", dir / "config.json.broken");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, dir / "config.json.broken.6");
  EXPECT_EQ(read_text(*moved), "bad");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
}

TEST(MoveAside, TenCopiesAlreadyLeaveTheFileInPlace) {
  TempDir dir;
  write_text(dir / "config.json", "bad");
  write_text(dir / "config.json.broken", "older");
  // With the plain name above, this fills all ten candidates, and the move must fail without
  // touching any file.
  for (int n = 2; n <= 10; ++n) write_text(dir / ("config.json.broken." + std::to_string(n)), "older");
  auto moved = files::move_aside(dir / "config.json", dir / "config.json.broken");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message(), "10 copies set aside already");
  EXPECT_EQ(read_text(dir / "config.json"), "bad");
  EXPECT_EQ(read_text(dir / "config.json.broken.10"), "older");
}

}  // namespace
}  // namespace sk
