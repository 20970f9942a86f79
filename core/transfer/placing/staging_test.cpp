/*
 * Tests staging against a clock fixed at kNow and folders whose modification times and sizes are
 * set by hand. folder builds one such entry, a test calls stage_received on the root, and what
 * still exists shows what the sweep decided. Since sizes and ages are exact, each outcome can be
 * worked out from the limits of 1 GiB and one day.
 */
#include "core/transfer/placing/staging.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"

namespace sk::staging {
namespace {

namespace fs = std::filesystem;
using sk::testing::TempDir;
using sk::testing::write_text;

// Milliseconds since 1970, the unit of the clock. It also appears in the expected folder names.
constexpr std::uint64_t kNow = 1'800'000'000'000ULL;

// A staging folder last used `age_ms` before kNow, holding `bytes` (sparse).
Path folder(const TempDir& root, const std::string& name, std::uint64_t age_ms, std::uint64_t bytes = 10) {
  // The file has to be made before the time is set, because adding an entry changes the folder's
  // own modification time.
  Path p = root / name;
  fs::create_directories(p);
  std::uint64_t at = kNow - age_ms;
#ifdef _WIN32
  write_text(p / "f", "");
  fs::resize_file(p / "f", bytes);
  // The folder's last write, in 100 ns ticks since 1601.
  const std::uint64_t ticks = at * 10'000 + 116'444'736'000'000'000ULL;
  const FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // Windows opens a folder as a handle only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, nullptr, &t, &t));
  CloseHandle(h);
#else
  int fd = ::open((p / "f").c_str(), O_CREAT | O_WRONLY, 0644);
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(bytes)), 0);
  ::close(fd);
  // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500'000'000 ns.
  timespec t{static_cast<time_t>(at / 1000), static_cast<long>(at % 1000) * 1'000'000};
  timespec times[2] = {t, t};
  EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
#endif
  return p;
}

TEST(Staging, NewFoldersDifferInTheirCounter) {
  TempDir dir;
  Staging s{dir / "root"};
  ManualClock clock(kNow);
  auto a = create_staging_dir(s, clock);
  auto b = create_staging_dir(s, clock);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->filename(), "t1800000000000-0");
  EXPECT_EQ(b->filename(), "t1800000000000-1");
  EXPECT_TRUE(fs::is_directory(*b));
  write_text(dir / "file", "");
  // The root is a plain file, so nothing can be made below it. This Staging has its own counter,
  // which is why the name in the error ends in -0 again.
  Staging bad{dir / "file"};
  auto c = create_staging_dir(bad, clock);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "creating " + fsutil::path_text(dir / "file" / "t1800000000000-0"));
}

TEST(Staging, TheSweepKeepsWhatIsInUseAndRecent) {
  TempDir root;
  ManualClock clock(kNow);
  const std::uint64_t hour = 3'600'000, day = 86'400'000, GiB = 1ULL << 30;
  // Half a GiB in use and the 1 MiB marked folder are counted first. huge would bring the total
  // past 2.5 GiB and goes, although it is the newest; recent brings it to about 0.75 GiB and
  // stays; older would make 1.25 GiB and goes; small then fits. stale and marked_old are past a
  // day, and a marker protects no longer than that.
  Path in_use = folder(root, "t1-0", 3 * day, GiB / 2);
  Path huge = folder(root, "t2-0", 0, 2 * GiB);
  Path recent = folder(root, "t3-0", hour, GiB / 4);
  Path older = folder(root, "t4-0", 2 * hour, GiB / 2);  // does not fit beside the kept half
  Path small = folder(root, "t5-0", 3 * hour, 100);       // still fits after it
  Path stale = folder(root, "t6-0", day + hour, 1);
  Path marked = folder(root, "t7-0", day - hour, 1 << 20);
  Path marked_old = folder(root, "t8-0", day + hour, 1);
  write_text(unsaved_path(marked), "");
  write_text(unsaved_path(marked_old), "");
  write_text(root / "t9-0.unsaved", "");  // its folder is gone
  // Starts with 't' but is neither a folder nor a marker, so it is not listed.
  write_text(root / "t123", "plain");
  // Ten days old, yet it stays because its name does not start with 't'.
  Path partial = folder(root, "partial", 10 * day, 1);

  stage_received(Staging{root.path()}, {in_use}, clock);
  EXPECT_TRUE(fs::exists(in_use));
  EXPECT_FALSE(fs::exists(huge));
  EXPECT_TRUE(fs::exists(recent));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(small));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(marked));
  EXPECT_FALSE(fs::exists(marked_old));
  EXPECT_TRUE(fs::exists(unsaved_path(marked)));
  EXPECT_FALSE(fs::exists(root / "t9-0.unsaved"));
  EXPECT_TRUE(fs::exists(root / "t123"));
  EXPECT_TRUE(fs::exists(partial));

  stage_received(Staging{root / "missing"}, {}, clock);  // nothing to do
}

TEST(Staging, AFolderHoldingAPathInUseStays) {
  TempDir root;
  ManualClock clock(kNow);
  const std::uint64_t day = 86'400'000, GiB = 1ULL << 30;
  // Each too big and too old to stay on its own.
  Path pasted = folder(root, "t1-0", 2 * day, 2 * GiB);
  Path sent = folder(root, "t2-0", 2 * day, 2 * GiB);
  Path alike = folder(root, "t2-00", 2 * day, 2 * GiB);  // shares only the start of a name
  // These writes renew the modification times of pasted and sent, but at 2 GiB either would still
  // be over the limit if it were not in use.
  fs::create_directories(pasted / "Photos" / "2024");
  write_text(pasted / "Photos" / "2024" / "a.jpg", "a");
  write_text(sent / "b.txt", "b");

  // The last path lies in a folder that does not exist; it must match nothing and do no harm.
  const std::vector<Path> in_use = {pasted / "Photos" / "2024", sent / "b.txt", root / "t9-0" / "gone"};
  stage_received(Staging{root.path()}, in_use, clock);
  struct Case {
    Path path;
    bool stays;
  };
  for (const Case& c : {Case{pasted, true}, Case{sent, true}, Case{alike, false}}) {
    EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
  }
  EXPECT_TRUE(fs::exists(pasted / "Photos" / "2024" / "a.jpg"));
}

}  // namespace
}  // namespace sk::staging
