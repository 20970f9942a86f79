/*
 * Runs the placing functions against real files in temporary folders and checks the paths,
 * contents, marks and message texts that come out. The first two tests drive create_received_dir
 * and create_received_file directly. The later ones build an IncomingOffer with staged, as if its
 * files had just arrived, and hand it to the step that saves, rebuilds or finishes it. Parts lie
 * in a folder t1 beside the destination, so a test can see both what was placed and what was left
 * in staging.
 */
#include "core/transfer/placing/received.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>

#include "core/config/files/test_dir.h"
#include "core/transfer/placing/elsewhere.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

// Covers naming, moving, copying and a failed save in one folder tree. The paths are compared
// exactly, because a caller learns the chosen name only from the returned path.
TEST(ReceivedPlaces, FoldersAndFilesTakeNothingThatIsThere) {
  TempDir dir;
  auto a = create_received_dir(dir.path(), "Photos");
  auto b = create_received_dir(dir.path(), "Photos");
  // Names from a sender are reduced to one component before use: ".." turns into "file" and "a/b"
  // into "a_b", so neither can lead out of the parent folder.
  auto c = create_received_dir(dir.path(), "..");
  auto d = create_received_dir(dir.path(), "a/b");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok() && d.ok());
  EXPECT_EQ(*a, dir / "Photos");
  EXPECT_EQ(*b, dir / "Photos (2)");
  EXPECT_EQ(*c, dir / "file");
  EXPECT_EQ(*d, dir / "a_b");
  // A dot in a folder's name starts no extension: the number goes at the end.
  auto e = create_received_dir(dir.path(), "Trip.2024");
  auto f = create_received_dir(dir.path(), "Trip.2024");
  ASSERT_TRUE(e.ok() && f.ok());
  EXPECT_EQ(*e, dir / "Trip.2024");
  EXPECT_EQ(*f, dir / "Trip.2024 (2)");

  // The last argument decides what happens to the source. With false it is moved, so "in" must be
  // gone afterwards; with true, further down, it is copied and must stay.
  write_text(dir / "in", "new");
  fs::create_directories(dir / "out");
  write_text(dir / "out" / "report.pdf", "old");
  auto moved = create_received_file(dir / "out", "report.pdf", dir / "in", false);
  ASSERT_TRUE(moved.ok()) << moved.error().to_string();
  // For a file the number goes before the extension: "report.pdf" is taken, so the second try is
  // "report (2).pdf".
  EXPECT_EQ(*moved, dir / "out" / "report (2).pdf");
  EXPECT_EQ(read_text(dir / "out" / "report.pdf"), "old");
  EXPECT_EQ(read_text(*moved), "new");
  EXPECT_FALSE(fs::exists(dir / "in"));
  // Gives nullopt when getxattr fails, which covers a file without the attribute, a file system
  // without attributes and a value longer than the 64 bytes of buf.
  auto mark = [](const Path& p) -> std::optional<std::string> {
    char buf[64];
    ssize_t n = ::getxattr(p.c_str(), elsewhere::kZoneAttribute, buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  };
  // Where the file system keeps no user attributes there is no mark to look at.
  const bool marks = mark(*moved).has_value();
  if (marks) {
    EXPECT_EQ(mark(*moved), elsewhere::kZoneMark);
  }

  write_text(dir / "mine", "kept");
  // CON is a device name on Windows, and it gets its underscore on this platform too. The folders
  // "new" and "deep" do not exist beforehand, so the call has to make them.
  auto copied = create_received_file(dir / "new" / "deep", "CON", dir / "mine", true);
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, dir / "new" / "deep" / "_CON");
  EXPECT_EQ(read_text(dir / "mine"), "kept");
  EXPECT_EQ(read_text(*copied), "kept");
  // The copy carries the mark; the source kept here does not get one.
  if (marks) {
    EXPECT_EQ(mark(*copied), elsewhere::kZoneMark);
    EXPECT_EQ(mark(dir / "mine"), std::nullopt);
  }

  // The source does not exist, so the name is free and yet the save has to fail.
  auto missing = create_received_file(dir / "out", "x", dir / "nothing", false);
  ASSERT_FALSE(missing.ok());
  // The name was taken before the copy failed; it is given back.
  EXPECT_EQ(missing.error().to_string().rfind("saving " + (dir / "out" / "x").string() + ": ", 0), 0u)
      << missing.error().to_string();
  // An empty "x" left behind would make the next file of that name "x (2)".
  EXPECT_FALSE(fs::exists(dir / "out" / "x"));
}


// The bare name counts as number 1, so a.txt and "a (2).txt" to "a (1000).txt" make exactly 1000
// taken names. The call must then stop with an error instead of trying 1001.
TEST(ReceivedPlaces, AThousandNamesAreTheLimit) {
  TempDir dir;
  write_text(dir / "a.txt", "");
  for (int i = 2; i <= 1000; ++i) write_text(dir / ("a (" + std::to_string(i) + ").txt"), "");
  write_text(dir / "src", "x");
  auto full = create_received_file(dir.path(), "a.txt", dir / "src", false);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().to_string(), dir.path().string() + " already holds 1000 files called a.txt");

  // Folders have the same limit but their own wording, and the error names the folder asked for,
  // not the last number tried.
  fs::create_directories(dir / "Photos");
  for (int i = 2; i <= 1000; ++i) fs::create_directories(dir / ("Photos (" + std::to_string(i) + ")"));
  auto folders = create_received_dir(dir.path(), "Photos");
  ASSERT_FALSE(folders.ok());
  EXPECT_EQ(folders.error().to_string(), dir.path().string() + " already holds 1000 folders called Photos");
}

// Builds an offer whose files have all arrived, from pairs of folder and name. File i is stored as
// t1/part{i} and its content is its own name, so reading a placed file tells which one landed
// there. The folder is t1 on each call, so a second call in the same TempDir reuses it.
IncomingOffer staged(const TempDir& dir, std::vector<std::pair<std::string, std::string>> files) {
  IncomingOffer offer;
  offer.folder = dir / "t1";
  fs::create_directories(*offer.folder);
  std::uint16_t i = 0;
  for (auto& [folder, name] : files) {
    Path p = *offer.folder / ("part" + std::to_string(i));
    write_text(p, name);
    offer.saved[i] = {p, "h" + std::to_string(i)};
    offer.folder_names[i] = name;
    // A file sent without a folder gets no entry in folders, which is how "lone.txt" ends up
    // directly in the destination.
    if (!folder.empty()) offer.folders[i] = files::folder_components(folder);
    ++i;
  }
  return offer;
}

TEST(ReceivedPlaces, SentFilesStayInsideTheReceivedFolder) {
  TempDir dir;
  fs::create_directories(dir / "received" / "Photos");
  // The folders are hostile on purpose: "../up" must lose its "..", "/etc" its root, and the drive
  // in "C:\x" must become the plain folder "C_".
  IncomingOffer offer = staged(dir, {{"Photos/2024", "a.jpg"}, {"Photos", "b.jpg"}, {"../up", "c"}, {"/etc", "passwd"},
                                     {"C:\\x", "d"}, {"", "lone.txt"}});
  SentFilesOutcome out = place_sent_files(offer, dir / "received", "Study");
  EXPECT_EQ(out.saved, 6u);
  EXPECT_EQ(out.failed, 0u);
  // The top folder is chosen once for the batch. "Photos" exists, so both a.jpg and b.jpg go under
  // "Photos (2)", with "2024" kept below it; choosing again for b.jpg would split them.
  EXPECT_EQ(read_text(dir / "received" / "Photos (2)" / "2024" / "a.jpg"), "a.jpg");
  EXPECT_EQ(read_text(dir / "received" / "Photos (2)" / "b.jpg"), "b.jpg");
  EXPECT_EQ(read_text(dir / "received" / "up" / "c"), "c");
  EXPECT_EQ(read_text(dir / "received" / "etc" / "passwd"), "passwd");
  EXPECT_EQ(read_text(dir / "received" / "C_" / "x" / "d"), "d");
  EXPECT_EQ(read_text(dir / "received" / "lone.txt"), "lone.txt");
  EXPECT_FALSE(fs::exists(dir / "up"));
  // The folder that was there first gets nothing mixed into it.
  EXPECT_TRUE(fs::is_empty(dir / "received" / "Photos"));

  // A top folder that cannot be made fails its files, and the next try again.
  IncomingOffer blocked = staged(dir, {{"Docs", "x"}});
  // The destination is a plain file, so no folder "Docs" can be made below it.
  write_text(dir / "plain", "");
  SentFilesOutcome bad = place_sent_files(blocked, dir / "plain", "Study");
  EXPECT_EQ(bad.failed, 1u);
  ASSERT_TRUE(bad.first_error);
}

// Here the tree is rebuilt inside the offer's own folder t1, so "Copied" keeps its name without a
// number.
TEST(ReceivedPlaces, ClipboardFoldersAreRebuiltInStaging) {
  TempDir dir;
  IncomingOffer offer = staged(dir, {{"Copied/one", "a"}, {"Copied/two", "b"}, {"", "c"}});
  offer.folder_names.erase(1);  // no recorded name: the saved file's own
  write_text(dir / "elsewhere", "held here");
  // Item 3 is saved outside t1, like a file this computer already held. It has to be copied into
  // the tree, because a move would take it from its place.
  offer.saved[3] = {dir / "elsewhere", "h3"};
  offer.folders[3] = {"Copied"};
  offer.folder_names[3] = "e";
  auto placed = place_clipboard_files(offer);
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[0].path, dir / "t1" / "Copied" / "one" / "a");
  EXPECT_EQ(placed[1].path, dir / "t1" / "Copied" / "two" / "part1");
  // Without a folder there is nothing to rebuild: the file stays at part2, although its recorded
  // name is "c".
  EXPECT_EQ(placed[2].path, dir / "t1" / "part2");
  EXPECT_EQ(placed[3].path, dir / "t1" / "Copied" / "e");
  EXPECT_EQ(placed[3].hash, "h3");
  EXPECT_EQ(read_text(dir / "elsewhere"), "held here");  // copied, not moved
}

TEST(ReceivedPlaces, FinishingABatchOfSentFiles) {
  TempDir dir;
  fs::create_directories(dir / "Downloads");
  // One saved, one that cannot be saved, one that never arrived.
  IncomingOffer offer = staged(dir, {{"", "good.txt"}, {"", "bad.txt"}});
  // offer.failed counts files that never arrived. outcome.failed counts those that arrived but
  // could not be saved, so the two are reported apart.
  offer.failed = 1;
  fs::remove(offer.saved.at(1).path);  // gone from staging: it cannot be saved
  SentFilesReport r = finish_sent_files(offer, dir / "Downloads", dir / "staging", "Study");
  EXPECT_EQ(r.outcome.saved, 1u);
  EXPECT_EQ(r.outcome.failed, 1u);
  // The flash gives the full path of the destination, the notification only its last component.
  EXPECT_EQ(r.flash, std::optional<std::string>("1 file from Study saved to " + (dir / "Downloads").string() +
                                                "; 1 file did not arrive"));
  EXPECT_EQ(r.notification, std::optional<std::string>("1 file from Study saved to Downloads; 1 file did not arrive"));
  ASSERT_TRUE(r.unsaved_line);
  EXPECT_NE(r.unsaved_line->find("1 file from Study arrived but could not be saved to"), std::string::npos);
  EXPECT_NE(r.unsaved_line->find("It is kept for a day where it arrived."), std::string::npos);
  // With a file left unsaved, the staging folder is reported and stays, and the marker beside it
  // makes the sweep keep it for a day.
  EXPECT_EQ(r.unsaved_dir, offer.folder);
  EXPECT_TRUE(fs::exists(dir / "t1.unsaved"));
  EXPECT_TRUE(r.sweep);

  // Everything saved: the staging folder goes, no marker.
  TempDir other;
  IncomingOffer all = staged(other, {{"Docs", "a"}, {"Docs", "b"}});
  fs::create_directories(other / "Downloads" / "Docs");
  SentFilesReport ok = finish_sent_files(all, other / "Downloads", other / "staging", "Study");
  EXPECT_EQ(ok.outcome.saved, 2u);
  EXPECT_TRUE(fs::exists(other / "Downloads" / "Docs (2)" / "a"));
  EXPECT_TRUE(fs::exists(other / "Downloads" / "Docs (2)" / "b"));
  EXPECT_FALSE(fs::exists(other / "t1"));
  EXPECT_FALSE(fs::exists(other / "t1.unsaved"));
  EXPECT_FALSE(ok.unsaved_line);

  // Nothing arrived; or nowhere to put it.
  IncomingOffer none;
  // No item was saved and offer.folder is unset; only the failure count and the first reason feed
  // the text.
  none.failed = 2;
  none.first_failure = "it was cancelled";
  SentFilesReport lost = finish_sent_files(none, other / "Downloads", other / "staging", "Study");
  EXPECT_EQ(lost.flash, std::optional<std::string>("2 files from Study did not arrive: it was cancelled"));
  IncomingOffer stays = staged(other, {{"", "x"}});
  // Without a destination the file must remain where it was staged.
  SentFilesReport nowhere = finish_sent_files(stays, std::nullopt, other / "staging", "Study");
  EXPECT_TRUE(nowhere.clear_note);
  EXPECT_TRUE(fs::exists(stays.saved.at(0).path));
}

// Pins the wording, including singular and plural: one file gives "It is kept", two give "They are
// kept".
TEST(ReceivedPlaces, Texts) {
  EXPECT_EQ(did_not_arrive_text(2, "Study", std::string("it was cancelled")), "2 files from Study did not arrive: it was cancelled");
  EXPECT_EQ(saved_text(1, "Study", "/home/me/Downloads", 1, std::nullopt),
            "1 file from Study saved to /home/me/Downloads; 1 file did not arrive");
  EXPECT_EQ(saved_text(3, "Study", "Downloads", 0, std::nullopt), "3 files from Study saved to Downloads");
  EXPECT_EQ(unsaved_line(1, "Study", "/d", Error("disk full")),
            "1 file from Study arrived but could not be saved to /d: disk full. It is kept for a day where it arrived.");
  EXPECT_EQ(unsaved_line(2, "Study", "/d", Error("disk full")),
            "2 files from Study arrived but could not be saved to /d: disk full. They are kept for a day where they arrived.");
}

}  // namespace
}  // namespace sk::transfer
