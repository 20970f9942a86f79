/*
 * Checks create_received_dir and create_received_file on Windows, where the mark of a received
 * file is an alternate data stream instead of an extended attribute. The test first probes whether
 * streams travel with a moved file and checks the mark after a move only if they do. The mark on a
 * copy is checked in either case, since it does not depend on that.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/transfer/placing/elsewhere.h"
#include "core/transfer/placing/received.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

// A stream is opened by adding its name to the file's path, so += is needed here; / would look for
// a file inside a folder. A file without the stream gives nullopt.
std::optional<std::string> mark(const Path& p) {
  Path stream = p;
  stream += elsewhere::kZoneStream;
  auto read = fsutil::read_file(stream);
  if (!read.ok()) return std::nullopt;
  return read.bytes;
}

// Wine keeps a stream as a file of its own beside the file, so it stays behind on a move.
bool streams_go_with_files(const TempDir& dir) {
  // A real stream does not show up when the folder is listed. If the listing has an entry
  // "probe:Zone.Identifier", streams are separate files here and the result is false.
  write_text(dir / "probe", "");
  elsewhere::mark_from_elsewhere(dir / "probe");
  bool apart = false;
  for (const auto& e : fs::directory_iterator(dir.path())) apart |= e.path().filename() == L"probe:Zone.Identifier";
  fs::remove(dir / "probe");
  // Where the stream is a file of its own, removing "probe" leaves it behind. Where it is not,
  // there is nothing left to remove and this does nothing.
  fs::remove(dir / "probe:Zone.Identifier");
  return !apart;
}

TEST(ReceivedPlacesWin32, FoldersAndFilesTakeNothingThatIsThere) {
  TempDir dir;
  const bool streams = streams_go_with_files(dir);
  auto a = create_received_dir(dir.path(), "Photos");
  auto b = create_received_dir(dir.path(), "Photos");
  // The name is given as UTF-8 and has to survive the way into a wide path and back.
  auto c = create_received_dir(dir.path(), "r\xC3\xA9sum\xC3\xA9s");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, dir / "Photos");
  EXPECT_EQ(*b, dir / "Photos (2)");
  EXPECT_EQ(fsutil::path_text(c->filename()), "r\xC3\xA9sum\xC3\xA9s");

  write_text(dir / "in", "new");
  fs::create_directories(dir / "out");
  write_text(dir / "out" / "report.pdf", "old");
  auto moved = create_received_file(dir / "out", "report.pdf", dir / "in", false);
  ASSERT_TRUE(moved.ok()) << moved.error().to_string();
  EXPECT_EQ(*moved, dir / "out" / "report (2).pdf");
  EXPECT_EQ(read_text(dir / "out" / "report.pdf"), "old");
  EXPECT_EQ(read_text(*moved), "new");
  EXPECT_FALSE(fs::exists(dir / "in"));
  if (streams) {
    EXPECT_EQ(mark(*moved), elsewhere::kZoneMark);
  }

  write_text(dir / "mine", "kept");
  auto copied = create_received_file(dir / "new" / "deep", "CON", dir / "mine", true);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, dir / "new" / "deep" / "_CON");
  EXPECT_EQ(read_text(dir / "mine"), "kept");
  EXPECT_EQ(read_text(*copied), "kept");
  // The copy carries the mark; the source kept here does not get one.
  EXPECT_EQ(mark(*copied), elsewhere::kZoneMark);
  EXPECT_EQ(mark(dir / "mine"), std::nullopt);

  // A failed save must leave no empty file holding the name.
  auto missing = create_received_file(dir / "out", "x", dir / "nothing", false);
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(fs::exists(dir / "out" / "x"));
}

}  // namespace
}  // namespace sk::transfer
