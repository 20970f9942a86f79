// What the file routines must do where Windows differs: links in a file's place,
// files other handles hold open, wide paths, the known folders.

#include <windows.h>

#include <gtest/gtest.h>

#include "core/config/files/files.h"
#include "core/config/identity.h"
#include "core/config/files/test_access.h"
#include "core/config/files/test_dir.h"

namespace sk {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

int g_pauses = 0;

struct NoPauses {
  NoPauses() {
    g_pauses = 0;
    fsutil::set_retry_pause([](int) { ++g_pauses; });
  }
  ~NoPauses() { fsutil::set_retry_pause(nullptr); }
};

// Held open with no sharing at all, as another program may hold a file.
fsutil::Fd hold_exclusively(const std::filesystem::path& p) {
  return fsutil::Fd(CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(FilesWin32, AFileHeldOpenIsRetriedThenReportedAndNeverTorn) {
  TempDir dir;
  NoPauses pauses;
  write_text(dir / "config.json", "kept");
  fsutil::Fd held = hold_exclusively(dir / "config.json");
  ASSERT_TRUE(held.valid());

  auto read = fsutil::read_file_with_retry(dir / "config.json");
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE(read.not_found());
  EXPECT_EQ(g_pauses, 4);

  // The save cannot put its text in place: it fails aloud and leaves no temporary file.
  EXPECT_FALSE(fsutil::replace_file_flushed(dir.path(), "config.json", "new"));
  EXPECT_FALSE(fsutil::write_file_flushed(dir / "config.json", "new"));
  held.reset();
  EXPECT_EQ(read_text(dir / "config.json"), "kept");
  EXPECT_EQ(entries(dir.path()), 1u);

  // Our own readers share everything, so a save goes on while one reads.
  fsutil::Fd reader(CreateFileW((dir / "config.json").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(reader.valid());
  EXPECT_TRUE(fsutil::read_file(dir / "config.json").ok());
  EXPECT_TRUE(fsutil::write_file_flushed(dir / "config.json", "again"));
  reader.reset();
  EXPECT_EQ(read_text(dir / "config.json"), "again");
}

TEST(FilesWin32, ALinkInTheFilesPlaceIsNeverWrittenThrough) {
  TempDir dir;
  write_text(dir / "elsewhere", "theirs");
  if (!CreateSymbolicLinkW((dir / "secret.key").c_str(), (dir / "elsewhere").c_str(), 0))
    GTEST_SKIP() << "this system makes no symbolic links here (error " << GetLastError() << ")";
  const DWORD attrs = GetFileAttributesW((dir / "secret.key").c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "this system does not show the link as a reparse point (wine keeps it a host link)";
  EXPECT_FALSE(fsutil::write_file_flushed(dir / "secret.key", "seed", /*owner_only=*/true));
  EXPECT_EQ(read_text(dir / "elsewhere"), "theirs");

  // A key file name taken by a link that leads nowhere is never replaced, and the
  // seed is not left behind in a second file.
  std::filesystem::remove(dir / "elsewhere");
  auto key = identity::load_or_create_secret_key(dir.path());
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), "moving the key into " + fsutil::path_text(dir / "secret.key"));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(FilesWin32, NamesOutsideTheCodePageRoundTrip) {
  TempDir dir;
  const std::string name = "r\xC3\xA9glages-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x90\x9F";
  const auto folder = dir.path() / fsutil::path_from_utf8(name);
  EXPECT_EQ(fsutil::path_text(folder.filename()), name);
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(fsutil::replace_file_flushed(folder, name, "bytes"));
  auto read = fsutil::read_file(folder / fsutil::path_from_utf8(name));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read.bytes, "bytes");
  EXPECT_EQ(entries(folder), 1u);

  const auto key_folder = folder / fsutil::path_from_utf8(name + "-key");
  auto key = identity::load_or_create_secret_key(key_folder);
  ASSERT_TRUE(key) << key.error().to_string();
  if (sk::testing::access_lists_kept()) {
    EXPECT_TRUE(testing::owner_only(key_folder / "secret.key"));
  }
}

TEST(FilesWin32, StampsTellVersionsApart) {
  TempDir dir;
  write_text(dir / "a", "one");
  auto first = fsutil::file_stamp(dir / "a");
  ASSERT_TRUE(first);
  EXPECT_EQ(fsutil::file_stamp(dir / "a"), first);
  EXPECT_EQ(first->size, 3);
  ASSERT_TRUE(fsutil::replace_file_flushed(dir.path(), "a", "other"));
  auto second = fsutil::file_stamp(dir / "a");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(fsutil::file_stamp(dir / "missing"));
  EXPECT_TRUE(fsutil::remove_file(dir / "missing"));
}

}  // namespace
}  // namespace sk
