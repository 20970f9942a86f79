// The transfer code's file calls on Win32: entries, sharing, writing only what
// exists, and removing trees without following links.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/transfer/sending/copied.h"
#include "core/transfer/disk/file_io.h"
#include "core/transfer/hash.h"
#include "core/util/sha256.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

// The system clock counts from 1970, so this value can be compared directly with the modified_ns
// that entry() gives.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A folder link where the system lets this process make one. Some systems
// report success and make nothing, so the link is looked for afterwards.
bool make_folder_link(const fs::path& target, const fs::path& link) {
  // The unprivileged flag lets a process without the symbolic-link right make links where
  // developer mode is on. GetFileAttributesW looks at the link itself, so the second check tells
  // only that something stands at the link's path, not that its target can be reached.
  return CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The second argument of entry() says whether a link is followed. Neither path here is a link, so
// either value has to describe the item itself.
TEST(FileIoWin32, EntriesTellKindSizeAndTimeSince1970) {
  TempDir dir;
  write_text(dir / "a.txt", "hello");
  fs::create_directory(dir / "sub");
  const auto file = file_io::entry(dir / "a.txt", false);
  const auto folder = file_io::entry(dir / "sub", true);
  // Both results are optional and are dereferenced below, so the test has to stop here if either
  // is empty.
  ASSERT_TRUE(file && folder);
  EXPECT_EQ(file->kind, file_io::Kind::file);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(folder->kind, file_io::Kind::folder);
  // Written just now: within a minute of the wall clock, not counted from 1601.
  EXPECT_LT(std::llabs(file->modified_ns - now_ns()), 60'000'000'000LL);
  // A missing name and a name below a missing folder both come back empty, so callers need not
  // tell the two apart.
  EXPECT_FALSE(file_io::entry(dir / "gone", false));
  EXPECT_FALSE(file_io::entry(dir / "gone" / "deeper", true));
}

// Two handles on one file show that neither shuts the other out. The calls that return an error
// code are wrapped in ASSERT_FALSE, because an empty code means success.
TEST(FileIoWin32, ReadingSharesWritingAndDeletingAndWritingNeverCreates) {
  TempDir dir;
  const fs::path p = dir / "f";
  write_text(p, "0123456789");
  std::error_code code;
  Fd reader = file_io::open_for_reading(p, code);
  ASSERT_TRUE(reader.valid()) << code.message();
  // Others go on writing the file while it is read.
  Fd writer = file_io::open_for_writing(p, code);
  ASSERT_TRUE(writer.valid()) << code.message();
  // Opening leaves the ten bytes in place, so offset 10 is the end of the file and the write below
  // adds to it instead of replacing digits.
  ASSERT_FALSE(file_io::seek_to(writer, 10));
  const std::vector<std::uint8_t> more{'a', 'b'};
  ASSERT_FALSE(file_io::write_all(writer, more));
  std::uint64_t size = 0;
  // The size is asked through the handle opened before the write, yet it has to show the file as
  // it is now: 10 + 2 = 12.
  ASSERT_FALSE(file_io::opened_size(reader, size));
  EXPECT_EQ(size, 12u);
  // From offset 8 there are four bytes left, the old "89" and the new "ab", so a 16-byte buffer is
  // only partly filled and got has to say how far.
  ASSERT_FALSE(file_io::seek_to(reader, 8));
  std::vector<std::uint8_t> buf(16);
  std::size_t got = 0;
  ASSERT_FALSE(file_io::read_some(reader, buf, got));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got)), "89ab");
  // At the end of the file a read succeeds with a count of zero. The loop in content_hash relies
  // on this to stop.
  ASSERT_FALSE(file_io::read_some(reader, buf, got));
  EXPECT_EQ(got, 0u);
  // The writer goes first, so the removal below depends on the sharing of the reader alone, which
  // is still open at that point.
  writer.reset();
  EXPECT_TRUE(fsutil::remove_file(p));
  reader.reset();

  // Opening for writing must report the missing file and leave nothing behind, so a file that was
  // removed does not come back empty.
  Fd none = file_io::open_for_writing(dir / "never", code);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir / "never"));
  file_io::open_for_reading(dir / "never", code);
  EXPECT_EQ(code, std::errc::no_such_file_or_directory);
}

// create_if_missing returns an error code, so EXPECT_FALSE means it succeeded, and a marker that
// stands already counts as success.
TEST(FileIoWin32, MarkersAreMadeOnceAndKeepWhatStands) {
  TempDir dir;
  EXPECT_FALSE(file_io::create_if_missing(dir / "t1.unsaved"));
  EXPECT_EQ(fs::file_size(dir / "t1.unsaved"), 0u);
  write_text(dir / "t2.unsaved", "keep");
  EXPECT_FALSE(file_io::create_if_missing(dir / "t2.unsaved"));
  EXPECT_EQ(read_text(dir / "t2.unsaved"), "keep");
  // Missing parent folders are not made: the call fails instead.
  EXPECT_TRUE(file_io::create_if_missing(dir / "missing" / "t3.unsaved"));
}

TEST(FileIoWin32, TreesGoWithReadOnlyFilesAndEmptyFoldersAlone) {
  TempDir dir;
  const fs::path tree = dir / "t1-0";
  fs::create_directories(tree / "a" / "b");
  write_text(tree / "a" / "b" / "deep", "x");
  write_text(tree / "ro", "y");
  // Windows refuses to delete a file with the read-only attribute, so the tree can go only if
  // remove_tree deals with that attribute first.
  SetFileAttributesW((tree / "ro").c_str(), FILE_ATTRIBUTE_READONLY);
  std::error_code code;
  file_io::remove_tree(tree, code);
  EXPECT_FALSE(code) << code.message();
  EXPECT_FALSE(fs::exists(tree));
  file_io::remove_tree(tree, code);  // nothing there is no failure
  EXPECT_FALSE(code);

  fs::create_directories(dir / "full");
  write_text(dir / "full" / "f", "z");
  // A folder that still holds a file is left as it is. finish_sent_files leans on this when it
  // clears up a staging folder.
  file_io::remove_if_empty(dir / "full");
  EXPECT_TRUE(fs::exists(dir / "full" / "f"));
  fs::create_directories(dir / "empty");
  file_io::remove_if_empty(dir / "empty");
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

// A link inside a staging folder leads to a file outside it. Looking, collecting and removing must
// all stop at the link.
TEST(FileIoWin32, LinksAreNeitherFollowedNorEmptied) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  write_text(dir / "outside" / "precious", "p");
  fs::create_directories(dir / "t1-0");
  if (!make_folder_link(dir / "outside", dir / "t1-0" / "link")) GTEST_SKIP() << "no folder links here";
  const auto link = file_io::entry(dir / "t1-0" / "link", false);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, file_io::Kind::link);
  // When followed, the same path reports the folder it leads to, which shows that the link works
  // and that the checks below are not passing on a broken one.
  EXPECT_EQ(file_io::entry(dir / "t1-0" / "link", true)->kind, file_io::Kind::folder);

  FileHashes hashes;
  // The link is the only thing in the folder, so a single collected file would mean that the walk
  // had gone through it.
  const CopiedFiles copied = collect_copied_files({dir / "t1-0"}, kSendFileLimit, hashes);
  EXPECT_TRUE(copied.files.empty());

  std::error_code code;
  // The link itself has to go with the tree, while the file behind it stays, as the last check
  // shows.
  file_io::remove_tree(dir / "t1-0", code);
  EXPECT_FALSE(code) << code.message();
  EXPECT_FALSE(fs::exists(dir / "t1-0"));
  EXPECT_EQ(read_text(dir / "outside" / "precious"), "p");
}

TEST(CopiedFilesWin32, FoldersWalkInOrderAndHashesAreKeptWhileTheFileStands) {
  TempDir dir;
  fs::create_directories(dir / "Photos" / "2024");
  write_text(dir / "Photos" / "2024" / "b.jpg", "bb");
  write_text(dir / "Photos" / "a.jpg", "a");
  // The escapes are the UTF-8 bytes of "é". They go through path_from_utf8 because Windows would
  // read a plain narrow string in its own code page.
  const fs::path lone = dir.path() / fsutil::path_from_utf8("r\xC3\xA9sum\xC3\xA9.txt");
  write_text(lone, "cv");
  FileHashes hashes;
  const CopiedFiles got = collect_copied_files({dir / "Photos", lone}, kSendFileLimit, hashes);
  ASSERT_EQ(got.files.size(), 3u);
  // The file in the subfolder comes before a.jpg, and the lone file comes last, as it was given.
  // Each folder text starts with the copied folder's own name and uses forward slashes; a file
  // copied by itself has none.
  EXPECT_EQ(got.files[0].folder, "Photos/2024");
  EXPECT_EQ(got.files[0].hash, util::digest_hex("bb"));
  EXPECT_EQ(got.files[1].folder, "Photos");
  EXPECT_EQ(got.files[2].folder, "");
  EXPECT_EQ(got.files[2].len, 2u);
  EXPECT_EQ(hashes.size(), 3u);

  // The hash is taken again only when the file's time or size moves.
  const auto e = file_io::entry(lone, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(hashes.lookup(lone, e->size, e->modified_ns), util::digest_hex("cv"));
  // Windows file times move in steps of 100 ns, so this is the smallest change a file can show,
  // and it already makes the kept hash unusable.
  EXPECT_EQ(hashes.lookup(lone, e->size, e->modified_ns + 100), std::nullopt);
}

}  // namespace
}  // namespace sk::transfer
