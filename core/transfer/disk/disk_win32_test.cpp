// The arriving files' disk work on Windows: the zone stream, part files, free
// space, clearing and deleting.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/transfer/disk/disk.h"
#include "core/transfer/placing/elsewhere.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

// The stream name is appended with +=, not joined with /, because it must name a stream of the
// same file and not an entry below it. A stream that cannot be read gives an empty string.
std::string read_mark(const fs::path& p) {
  fs::path stream = p;
  stream += elsewhere::kZoneStream;
  auto read = fsutil::read_file(stream);
  return read.ok() ? read.bytes : std::string();
}

// A set makes the comparison independent of the order in which the system lists entries.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(fsutil::path_text(e.path().filename()));
  return names;
}

TEST(ZoneMarkWin32, MarksFilesNotFoldersAndNothingThatIsNotThere) {
  TempDir dir;
  write_text(dir / "a.txt", "hello");
  elsewhere::mark_from_elsewhere(dir / "a.txt");
  // The second marking must replace the first, since the stream is compared with exactly one mark.
  elsewhere::mark_from_elsewhere(dir / "a.txt");
  EXPECT_EQ(read_mark(dir / "a.txt"), elsewhere::kZoneMark);
  EXPECT_EQ(read_text(dir / "a.txt"), "hello");

  fs::create_directory(dir / "folder");
  elsewhere::mark_from_elsewhere(dir / "folder");
  EXPECT_EQ(read_mark(dir / "folder"), "");

  // A path that names nothing stays nothing: no empty file, no stray mark.
  const auto before = names_in(dir.path());
  log::Capture logs("debug");
  elsewhere::mark_from_elsewhere(dir / "gone");
  EXPECT_TRUE(logs.contains("could not mark"));
  EXPECT_EQ(names_in(dir.path()), before);
}

TEST(PartPathWin32, NamesAreNewAndNeverOpenWhatStands) {
  TempDir dir;
  ManualClock clock(1'234);
  std::atomic<std::uint64_t> counter{0};
  fs::path partial = dir / "staging" / "partial";
  fs::create_directories(partial);
  // Takes number 2 in advance: the third call is refused once and returns "1234-3.part".
  write_text(partial / "1234-2.part", "old");

  std::set<fs::path> names;
  // Ten files with one refusal use the numbers 0 to 10, which leaves the counter at 11.
  for (int i = 0; i < 10; ++i) {
    auto p = new_part_path(partial, counter, clock);
    ASSERT_TRUE(p.ok()) << p.error().to_string();
    EXPECT_TRUE(names.insert(*p).second);
    EXPECT_EQ(fs::file_size(*p), 0u);
  }
  EXPECT_EQ(names.count(partial / "1234-2.part"), 0u);
  EXPECT_EQ(names.count(partial / "1234-10.part"), 1u);
  EXPECT_EQ(read_text(partial / "1234-2.part"), "old");

  // The part file is shared for reading, writing and deleting while the writer holds it.
  std::error_code code;
  fsutil::Fd held = fsutil::create_new(partial / "held.part", true, code);
  ASSERT_TRUE(held.valid()) << code.message();
  // Reading works only if the open handle shares read access and the reader accepts the writer's
  // access.
  EXPECT_TRUE(fsutil::read_file(partial / "held.part").ok());
  // Removal while the handle is open needs delete sharing on it.
  EXPECT_TRUE(fsutil::remove_file(partial / "held.part"));
  // The loop above made this file, so a second creation must report it as existing instead of
  // opening it.
  fsutil::create_new(partial / "1234-3.part", true, code);
  EXPECT_EQ(code, std::errc::file_exists);

  write_text(dir / "plain", "x");
  // Fails while making folders, because "plain" is a file; the counter therefore stays at 11
  // below.
  auto bad = new_part_path(dir / "plain" / "partial", counter, clock);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(counter.load(), 11u);
}

TEST(FreeSpaceWin32, NearestExistingFolderOrTheFilesOwn) {
  TempDir dir;
  write_text(dir / "f", "x");
  const FreeSpace here = free_space_at(dir.path());
  EXPECT_TRUE(here.known);
  EXPECT_TRUE(free_space_at(dir / "not" / "yet").known);
  EXPECT_TRUE(free_space_at(dir / "f").known);  // a file's volume is its folder's
  EXPECT_FALSE(free_space_at("relative-nowhere\\x").known);
  // A drive letter that names no drive.
  for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
    const std::wstring root = std::wstring(1, letter) + L":\\";
    // Looks for a letter without a drive and checks just the first one found. With Q, the climb
    // goes from "Q:\x\y" to "Q:\x" to "Q:\" and ends there as unknown.
    if (GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR) continue;
    EXPECT_FALSE(free_space_at(fs::path(root + L"x\\y")).known);
    break;
  }
}

TEST(PartialFolderWin32, ClearingKeepsFolders) {
  TempDir dir;
  fs::path partial = dir / "p";
  fs::create_directories(partial / "sub");
  write_text(partial / "1-0.part", "a");
  write_text(partial / "other", "b");
  write_text(partial / "sub" / "inner", "c");
  clear_partial_folder(partial);
  // The exact set shows both that the files went and that the folder stayed.
  EXPECT_EQ(names_in(partial), std::set<std::string>{"sub"});
  EXPECT_TRUE(fs::exists(partial / "sub" / "inner"));
  // A missing folder must return without an exception.
  clear_partial_folder(dir / "missing");
}

TEST(DeleteFileWin32, MissingIsNoFailureAFolderIsLogged) {
  TempDir dir;
  log::Capture logs("warn");
  write_text(dir / "f", "x");
  delete_file(dir / "f", "t");
  EXPECT_FALSE(fs::exists(dir / "f"));
  delete_file(dir / "f", "t");
  EXPECT_EQ(logs.text(), "");
  fs::create_directory(dir / "d");
  // The path exists but is a folder, so it is a real failure and must reach the log, unlike the
  // missing file above.
  delete_file(dir / "d", "t");
  EXPECT_TRUE(logs.contains("could not delete"));
}

}  // namespace
}  // namespace sk::transfer
