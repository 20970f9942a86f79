/*
 * Checks that copied paths become a flat, hashed and bounded list, and that reads on the sending
 * side take regular files alone. The walking tests lay out real files, links, pipes and sockets in
 * a temporary directory, then compare the files kept, the counts of what was left out and the
 * captured log lines. A FileHashes passed to more than one walk carries hashes from the earlier
 * walk into the later one. The last test goes below the walk, to open_for_reading and
 * content_hash.
 */
#include "core/transfer/sending/copied.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/files/test_dir.h"
#include "core/config/files/test_fifo.h"
#include "core/transfer/disk/file_io.h"
#include "core/transfer/hash.h"
#include "core/util/sha256.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::TempDir;
using sk::testing::write_text;

TEST(FileHashes, RememberingAndReuse) {
  FileHashes h;
  h.remember_path("C:\\a\\b.txt", 3, 7, "one");
  // The same path with the other separator, so it replaces the first entry instead of adding one:
  // "two" is then found under the backslash spelling as well.
  h.remember_path("C:/a/b.txt", 3, 7, "two");
  EXPECT_EQ(h.size(), 1u);
  EXPECT_EQ(h.lookup("C:\\a\\b.txt", 3, 7), std::optional<std::string>("two"));
  // A different size alone, or a different last-write time alone, is enough to miss.
  EXPECT_EQ(h.lookup("C:/a/b.txt", 4, 7), std::nullopt);
  EXPECT_EQ(h.lookup("C:/a/b.txt", 3, 8), std::nullopt);
  h.remember_path("/n", 1, std::nullopt, "x");
  EXPECT_EQ(h.lookup("/n", 1, std::nullopt), std::nullopt);  // no last-write time: never reused
  // Filling by size() and not by a fixed count stops at exactly 4096, whatever was held before.
  // The next path finds the memory full, empties it and is left as its one entry.
  for (int i = 0; h.size() < kMaxRememberedHashes; ++i) h.remember_path("/f" + std::to_string(i), 1, 1, "h");
  h.remember_path("/last", 1, 1, "h");
  EXPECT_EQ(h.size(), 1u);
}

TEST(CopiedFiles, LimitsOfCountAndDepth) {
  TempDir dir;
  std::vector<fs::path> lone;
  for (int i = 0; i < 250; ++i) {
    lone.push_back(dir / ("f" + std::to_string(i)));
    write_text(lone.back(), std::to_string(i));
  }
  FileHashes hashes;
  log::Capture logs("info");
  // Lone files are taken in the order given, so the 200th kept is lone[199] and the last fifty
  // fall away.
  CopiedFiles got = collect_copied_files(lone, kSendFileLimit, hashes);
  ASSERT_EQ(got.files.size(), 200u);
  EXPECT_EQ(got.files[199].path, lone[199]);
  EXPECT_EQ(got.files[0].hash, util::digest_hex("0"));
  EXPECT_EQ(got.files[0].folder, "");
  EXPECT_TRUE(logs.contains("more than 200 files; the rest are not sent"));
  // This flag tells of a folder cut short, so lone files past the limit leave it false.
  EXPECT_FALSE(got.truncated);

  fs::create_directory(dir / "Many");
  // Numbers from 1000 to 1299 have equal width, so order by name is order by number and the first
  // file can be foretold, however the directory lists them.
  for (int i = 0; i < 300; ++i) write_text(dir / "Many" / ("g" + std::to_string(1000 + i)), "x");
  // A fresh capture, as the first one already holds a "more than 200 files" line.
  log::Capture quiet("info");
  CopiedFiles many = collect_copied_files({dir / "Many"}, kSendFileLimit, hashes);
  EXPECT_EQ(many.files.size(), 200u);
  EXPECT_TRUE(many.truncated);
  EXPECT_EQ(many.files[0].folder, "Many");
  EXPECT_EQ(many.files[0].path.filename(), "g1000");
  EXPECT_FALSE(quiet.contains("more than"));

  fs::path deep = dir / "Deep";
  // Seventeen nested folders, d0 to d16, are one more than the depth limit of 16. The file at the
  // bottom is not reached, and the part not entered counts once in left_out.
  for (int i = 0; i < 17; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  write_text(deep / "too-deep", "x");
  write_text(dir / "Deep" / "top", "x");
  log::Capture depth("info");
  // With a trailing slash the last component of the path is empty, yet the folder must still be
  // called "Deep".
  CopiedFiles d = collect_copied_files({dir / "Deep/"}, kSendFileLimit, hashes);
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0].folder, "Deep");
  EXPECT_EQ(d.left_out["Deep"], 1u);
  EXPECT_TRUE(depth.contains("not going deeper than 16 folders into"));
}

TEST(CopiedFiles, SizesLinksAndTheHashMemory) {
  TempDir dir;
  fs::create_directories(dir / "Box" / "sub");
  int fd = ::open((dir / "Box" / "huge").c_str(), O_CREAT | O_WRONLY, 0644);
  // Stretching the empty file gives it a size without writing the data. 70,000,000 bytes are over
  // the limit of 64 * 1,048,576 = 67,108,864, and are logged as 66.8 MB.
  ASSERT_EQ(::ftruncate(fd, 70'000'000), 0);
  ::close(fd);
  write_text(dir / "Box" / "sub" / "a", "abc");
  write_text(dir / "outside", "out");
  fs::create_symlink(dir / "outside", dir / "Box" / "link");
  fs::create_directory(dir / "Real");
  write_text(dir / "Real" / "r", "r");
  // A link that is itself a copied path is followed, unlike the one inside Box, and its files go
  // under the link's own name, Alias.
  fs::create_directory_symlink(dir / "Real", dir / "Alias");

  FileHashes hashes;
  log::Capture logs("info");
  CopiedFiles got = collect_copied_files({dir / "Box", dir / "Alias", dir / "nothing"}, 64ULL << 20, hashes);
  ASSERT_EQ(got.files.size(), 2u);
  EXPECT_EQ(got.files[0].folder, "Box/sub");
  EXPECT_EQ(got.files[0].len, 3u);
  EXPECT_EQ(got.files[1].folder, "Alias");
  EXPECT_EQ(got.left_out["Box"], 1u);  // the big file; the link is not counted
  EXPECT_TRUE(logs.contains("is over the 64.0 MB limit"));
  EXPECT_TRUE(logs.contains("66.8 MB"));

  // Same size and last-write time: the remembered hash is taken, the file not read.
  fs::path a = dir / "Box" / "sub" / "a";
  // Holds the times from before the rewrite, which would otherwise change the last-write time and
  // make the lookup miss.
  struct stat st{};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // Three bytes again, so the size still matches the remembered entry.
  write_text(a, "xyz");
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
  CopiedFiles again = collect_copied_files({a}, kSendFileLimit, hashes);
  ASSERT_EQ(again.files.size(), 1u);
  // The hash of the old content shows that the memory was used: a fresh read would give that of
  // "xyz".
  EXPECT_EQ(again.files[0].hash, util::digest_hex("abc"));
}

// Named pipes, sockets and devices are named for what they are and left out
// unopened, inside a copied folder and named alone.
TEST(CopiedFiles, PipesSocketsAndDevicesAreLeftOutUnopened) {
  TempDir dir;
  fs::create_directory(dir / "Box");
  // Opening a pipe to read can wait for a writer without end, so the walk has to tell its kind
  // before any open.
  sk::testing::StandInFifo pipe(dir / "Box" / "pipe");
  sk::testing::StandInFifo lone(dir / "lone");
  ASSERT_TRUE(pipe.made() && lone.made());
  ASSERT_TRUE(sk::testing::bind_socket_at(dir / "Box" / "sock"));
  write_text(dir / "Box" / "kept.txt", "kept");
  FileHashes hashes;
  log::Capture logs("info");
  CopiedFiles got = collect_copied_files({dir / "Box", dir / "lone", "/dev/null"}, kSendFileLimit, hashes);
  ASSERT_EQ(got.files.size(), 1u);
  EXPECT_EQ(got.files[0].path, dir / "Box" / "kept.txt");
  // The pipe and the socket inside Box count for that folder; the lone pipe and the device, copied
  // by themselves, count in paths_left_out.
  EXPECT_EQ(got.left_out["Box"], 2u);
  EXPECT_EQ(got.paths_left_out, 2u);
  for (const std::string& line :
       {fmt::format("not sharing {}: it is a named pipe", (dir / "Box" / "pipe").string()),
        fmt::format("not sharing {}: it is a socket", (dir / "Box" / "sock").string()),
        fmt::format("not sharing {}: it is a named pipe", (dir / "lone").string()),
        std::string("not sharing /dev/null: it is a device")})
    EXPECT_TRUE(logs.contains(line)) << line;
}

// The reads of the sending side open regular files alone, without waiting, and follow links.
TEST(FileIo, ReadingOpensRegularFilesAloneAndAtOnce) {
  TempDir dir;
  // One each, as each lets one waiting reader through.
  sk::testing::StandInFifo fifo(dir / "fifo"), linked_fifo(dir / "linked-fifo"), hashed_fifo(dir / "hashed-fifo");
  ASSERT_TRUE(fifo.made() && linked_fifo.made() && hashed_fifo.made());
  write_text(dir / "real", "real");
  fs::create_symlink(dir / "real", dir / "link");
  fs::create_symlink(dir / "linked-fifo", dir / "to-fifo");
  // An empty code marks a path that must open. A link is judged by what it leads to: to-fifo is
  // refused, link is read.
  const struct {
    fs::path path;
    std::error_code code;
  } cases[] = {
      {dir / "fifo", fsutil::not_a_regular_file()},
      {dir / "to-fifo", fsutil::not_a_regular_file()},
      {"/dev/null", fsutil::not_a_regular_file()},
      {dir.path(), std::make_error_code(std::errc::is_a_directory)},
      {dir / "link", {}},
  };
  for (const auto& c : cases) {
    std::error_code code;
    const Fd fd = file_io::open_for_reading(c.path, code);
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_EQ(fd.valid(), !c.code) << c.path;
  }
  // Hashing must refuse a pipe as well, and come back with an error where a plain open could hang.
  auto hashed = content_hash(dir / "hashed-fifo");
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().to_string(), "not a regular file");
  auto linked = content_hash(dir / "link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->hash, util::digest_hex("real"));
}

}  // namespace
}  // namespace sk::transfer
