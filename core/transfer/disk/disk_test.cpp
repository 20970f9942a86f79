/*
 * These tests run the POSIX disk functions, content hashing and the zone mark against real files
 * in a temporary folder. Log captures stand in for return values where a function reports failure
 * only by logging. The part file test fixes the clock, so its names depend on the counter alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/transfer/disk/disk.h"
#include "core/transfer/placing/elsewhere.h"
#include "core/transfer/hash.h"
#include "core/util/sha256.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

TEST(ContentHash, EmptyAndLargeFiles) {
  TempDir dir;
  write_text(dir / "empty", "");
  auto empty = content_hash(dir / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size, 0u);
  EXPECT_EQ(empty->hash, util::digest_hex(std::string_view()));

  std::string big(200'001, '\0');
  // The factor 131 is odd, so the bytes take 256 different values before repeating: 17, 148, 23
  // and so on. A misplaced or repeated stretch would usually change the hash.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 17);
  write_text(dir / "big", big);
  // The length 200,001 is odd, so reading in blocks of an even size ends with a short block.
  auto got = content_hash(dir / "big");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->size, big.size());
  EXPECT_EQ(got->hash, util::digest_hex(big));

  auto missing = content_hash(dir / "nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "no such file or directory");
}

TEST(ZoneMark, WindowsFormIsExact) {
  // 14 characters in the brackets line, 8 in the second and two line ends of 2 give 26.
  EXPECT_EQ(elsewhere::kZoneMark.size(), 26u);
  EXPECT_EQ(std::string(elsewhere::kZoneMark), std::string("[ZoneTransfer]\r\nZoneId=3\r\n"));
  EXPECT_EQ(elsewhere::zone_stream_path("C:\\Users\\me\\Downloads\\a.txt"),
            "C:\\Users\\me\\Downloads\\a.txt:Zone.Identifier");
}

// An absent attribute and a failed read both give an empty string. The 64-byte buffer holds the
// 26-byte mark; a value longer than the buffer makes getxattr fail.
std::string read_mark(const fs::path& p) {
  char buf[64];
  ssize_t n = ::getxattr(p.c_str(), elsewhere::kZoneAttribute, buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

TEST(ZoneMark, MarksFilesNotFolders) {
  TempDir dir;
  write_text(dir / "a.txt", "hello");
  // Probes with an attribute of its own first, so that a file system without user attributes skips
  // the test instead of failing it.
  if (::setxattr((dir / "a.txt").c_str(), "user.sk-probe", "x", 1, 0) != 0) {
    GTEST_SKIP() << "this file system takes no user attributes";
  }
  elsewhere::mark_from_elsewhere(dir / "a.txt");
  // Marking twice must leave one mark, not two joined together.
  elsewhere::mark_from_elsewhere(dir / "a.txt");
  EXPECT_EQ(read_mark(dir / "a.txt"), elsewhere::kZoneMark);
  EXPECT_EQ(read_text(dir / "a.txt"), "hello");

  fs::create_directory(dir / "folder");
  elsewhere::mark_from_elsewhere(dir / "folder");
  EXPECT_EQ(read_mark(dir / "folder"), "");

  log::Capture logs("debug");
  elsewhere::mark_from_elsewhere(dir / "gone");
  EXPECT_TRUE(logs.contains("could not mark"));
}

TEST(PartPath, NamesAreNewAndOwnerOnly) {
  TempDir dir;
  ManualClock clock(1'234);
  std::atomic<std::uint64_t> counter{0};
  fs::path partial = dir / "staging" / "partial";
  // A file of an earlier run under the third name stays untouched.
  fs::create_directories(partial);
  write_text(partial / "1234-2.part", "old");

  std::set<fs::path> names;
  // The numbers used are 0, 1 and 3 to 10: the fourth call draws... 2 is refused in the third
  // call, which then takes 3. Ten files therefore use eleven numbers.
  for (int i = 0; i < 10; ++i) {
    auto p = new_part_path(partial, counter, clock);
    ASSERT_TRUE(p.ok()) << p.error().to_string();
    EXPECT_TRUE(names.insert(*p).second);
    struct stat st{};
    ASSERT_EQ(::stat(p->c_str(), &st), 0);
    // The mode given to open can only be narrowed by the umask, so group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_EQ(names.count(partial / "1234-2.part"), 0u);
  EXPECT_EQ(names.count(partial / "1234-10.part"), 1u);
  EXPECT_EQ(read_text(partial / "1234-2.part"), "old");

  write_text(dir / "plain", "x");
  // A plain file stands where a parent folder is needed, so creating the folders fails before a
  // number is drawn.
  auto bad = new_part_path(dir / "plain" / "partial", counter, clock);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(counter.load(), 11u);  // a folder that cannot be made takes no number
}

TEST(FreeSpace, NearestExistingFolder) {
  TempDir dir;
  FreeSpace here = free_space_at(dir.path());
  EXPECT_TRUE(here.known);
  // Neither "not" nor "yet" exists, so the answer comes from the temporary folder two steps up.
  FreeSpace below = free_space_at(dir / "not" / "yet");
  EXPECT_TRUE(below.known);
  // The climb from a relative path ends at the empty path, without trying the current folder.
  EXPECT_FALSE(free_space_at("relative-nowhere/x").known);
}

TEST(PartialFolder, ClearingKeepsFoldersAndLinks) {
  TempDir dir;
  write_text(dir / "1-0.part", "a");
  write_text(dir / "other", "b");
  fs::create_directory(dir / "sub");
  write_text(dir / "sub" / "inner", "c");
  write_text(dir / "target", "d");
  fs::create_symlink(dir / "target", dir / "link");
  // Clear a folder holding the files except the link's target.
  fs::path partial = dir / "p";
  fs::create_directory(partial);
  fs::rename(dir / "1-0.part", partial / "1-0.part");
  fs::rename(dir / "other", partial / "other");
  fs::rename(dir / "sub", partial / "sub");
  // Renaming moves the link itself; its target stays outside the folder to be cleared.
  fs::rename(dir / "link", partial / "link");
  clear_partial_folder(partial);
  EXPECT_FALSE(fs::exists(partial / "1-0.part"));
  EXPECT_FALSE(fs::exists(partial / "other"));
  EXPECT_TRUE(fs::exists(partial / "sub" / "inner"));
  EXPECT_TRUE(fs::is_symlink(partial / "link"));
  EXPECT_TRUE(fs::exists(dir / "target"));
  clear_partial_folder(dir / "missing");  // nothing to do, no failure
}

TEST(DeleteFile, MissingIsNoFailure) {
  TempDir dir;
  log::Capture logs("warn");
  write_text(dir / "f", "x");
  delete_file(dir / "f", "t");
  EXPECT_FALSE(fs::exists(dir / "f"));
  delete_file(dir / "f", "t");
  // Neither the successful removal nor the repeated one may log at warn level.
  EXPECT_EQ(logs.text(), "");
  fs::create_directory(dir / "d");
  delete_file(dir / "d", "t");  // a folder cannot be unlinked
  EXPECT_TRUE(logs.contains("could not delete"));
}

}  // namespace
}  // namespace sk::transfer
