/*
 * Tests loading, saving, protecting and re-reading config.json on real files in temporary folders,
 * up to processes killed in the middle of a save. The fixture clears the process-wide save
 * registry around each test, because protected paths, stamps and remembered texts would otherwise
 * carry over. Clearing it within a test stands for a new start of the program. Expected file
 * contents come from the writer that saving itself uses, so files are compared byte for byte.
 * Tests that need a FIFO, fork or SIGKILL are left out on Windows.
 */
#include "core/config/store.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/config/document.h"
#include "core/config/files/files.h"
#include "core/config/identity.h"
#include "core/config/files/test_access.h"
#include "core/config/files/test_dir.h"
#include "core/config/files/test_fifo.h"

namespace sk::config {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Uses the same writer as save_config, so a file equal to this text holds exactly this record.
std::string pretty(const Config& c) {
  std::string out;
  write_config_pretty(c, out);
  return out;
}

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_save_registry_for_tests();
    // Replaces the pause between read attempts with nothing, so that tests of unreadable files do
    // not wait.
    fsutil::set_retry_pause([](int) {});
  }
  void TearDown() override {
    // The hook belongs to the process and not to the fixture, so it has to be taken out again.
    fsutil::set_retry_pause(nullptr);
    reset_save_registry_for_tests();
  }
  std::filesystem::path file() const { return dir / "config.json"; }
  TempDir dir;
};

TEST_F(Store, FirstStartWritesDefaultsThenTheKeysId) {
  log::Capture logs;
  const Config c = open_config_in(dir.path());
  // The start has already made the key; this call loads the same one, so its id can be compared.
  auto key = identity::load_or_create_secret_key(dir.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(c.device_id, key->id());
  ASSERT_TRUE(c.legacy_device_id);
  // The defaults were created with an id of their own, 36 characters long. Moving to the key's id
  // turned that one into the legacy id.
  EXPECT_EQ(c.legacy_device_id->size(), 36u);
  EXPECT_EQ(read_text(file()), pretty(c));
  // An empty log shows that both the first save and the save after the id change went through.
  EXPECT_EQ(logs.text(), "");

  // A second start with the same file and key changes and saves nothing.
  const auto before = fsutil::file_stamp(file());
  ASSERT_TRUE(before);
  // With the registry cleared, a save would write even an equal text and put a new file in place.
  // The unchanged stamp below therefore proves that no save was made.
  reset_save_registry_for_tests();
  const Config again = open_config_in(dir.path());
  EXPECT_EQ(again, c);
  EXPECT_EQ(fsutil::file_stamp(file()), before);
}

TEST_F(Store, EmptyObjectLoadsAsDefaults) {
  write_text(file(), "{}");
  const Config c = open_config_in(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "config.json.broken"));
  Config expected;
  // The identity fields are taken from the loaded record and not predicted; everything else must
  // equal a fresh Config.
  expected.device_id = c.device_id;
  expected.device_name = c.device_name;
  expected.legacy_device_id = c.legacy_device_id;
  EXPECT_EQ(c, expected);
}

TEST_F(Store, UnparsableFilesAreSetAside) {
  struct Case {
    std::string content;
    std::string error;
  };
  // The positions are part of the expected text. In the last row 70000 takes up columns 16 to 20,
  // and the error names column 20. That row is well-formed JSON, but a value that does not fit its
  // type sets the whole file aside as well.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"proxy_port\": 70000}", "invalid value: integer `70000`, expected u16 at line 1 column 20"},
  };
  for (const auto& c : cases) {
    reset_save_registry_for_tests();
    // Frees the name for the next case, which would otherwise be moved to config.json.broken.2.
    std::filesystem::remove(dir / "config.json.broken");
    write_text(file(), c.content);
    log::Capture logs;
    const Config loaded = open_config_in(dir.path());
    // The old content must survive unchanged, byte for byte.
    EXPECT_EQ(read_text(dir / "config.json.broken"), c.content);
    EXPECT_TRUE(logs.contains("config at " + fsutil::path_text(file()) + " is unreadable (" + c.error +
                              "); starting fresh, the old file is at " + fsutil::path_text(dir / "config.json.broken")))
        << logs.text();
    // The run goes on with defaults, written anew by the id step.
    EXPECT_EQ(read_text(file()), pretty(loaded));
  }
}

TEST_F(Store, SetAsideTakesTheNextFreeName) {
  write_text(dir / "config.json.broken", "older");
  write_text(file(), "garbage");
  (void)open_config_in(dir.path());
  // The earlier copy keeps its name and content; the new one gets the next number.
  EXPECT_EQ(read_text(dir / "config.json.broken.2"), "garbage");
  EXPECT_EQ(read_text(dir / "config.json.broken"), "older");
}

TEST_F(Store, TenCopiesAlreadyProtectTheFile) {
  write_text(dir / "config.json.broken", "older");
  // Together with the plain .broken name, the numbers 2 to 10 make ten copies, which is where
  // setting aside stops.
  for (int n = 2; n <= 10; ++n) write_text(dir / ("config.json.broken." + std::to_string(n)), "older");
  write_text(file(), "garbage");
  log::Capture logs;
  const Config c = open_config_in(dir.path());
  EXPECT_EQ(read_text(file()), "garbage");
  EXPECT_TRUE(logs.contains("could not be moved aside (10 copies set aside already); running with defaults and "
                            "leaving it untouched"))
      << logs.text();
  // The defaults still move to the key's id, so a save is tried; the protection refuses it, and
  // the start goes on with a warning.
  EXPECT_TRUE(logs.contains("could not save migrated config: " + fsutil::path_text(file()) +
                            " could not be read at start, and is not written over"));
  // The refusal is not limited to the start: later saves fail too, even with stamp 0.
  Status s = save_config(c, dir.path(), 0);
  ASSERT_FALSE(s);
  EXPECT_EQ(read_text(file()), "garbage");
}

TEST_F(Store, UnreadableFileIsNeverWrittenOverUntilItReadsAgain) {
  std::filesystem::create_directory(file());  // reading a folder fails, even for root
  log::Capture logs;
  Config running = open_config_in(dir.path());
  EXPECT_TRUE(logs.contains("config at " + fsutil::path_text(file()) +
                            " could not be read (is a directory); running with defaults and leaving it untouched"));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_FALSE(save_config(running, dir.path(), 0));
  // The folder is still in the way, so there is nothing to merge and the protection stays.
  EXPECT_FALSE(reread_config_file(dir.path()));

  // Repaired by the user: the file's preferences and this run's trust decisions.
  std::filesystem::remove(file());
  Config on_disk = running;
  // Another id than the running one, to see it end up as the legacy id after the merge.
  on_disk.device_id = "file-id";
  on_disk.pointer_speed = 2.0;
  on_disk.paired["both"] = Paired{"From file"};
  on_disk.paired["file-only"] = Paired{"Kept"};
  on_disk.layout.positions["both"] = RawOffset{1, 1};
  on_disk.known_devices["both"] = DeviceInfo{.id = "both", .name = "file device"};
  write_text(file(), pretty(on_disk));
  // The run blocks the computer that the file pairs, so one of the two decisions has to give way.
  running.blocked.insert("both");
  running.layout.positions["both"] = RawOffset{9, 9};
  running.layout.positions["run-only"] = RawOffset{5, 5};
  running.known_devices["both"] = DeviceInfo{.id = "both", .name = "run device"};
  running.cable_phones.insert("phone");

  auto reread = reread_config_file(dir.path());
  ASSERT_TRUE(reread);
  const std::string run_id = running.device_id;
  // Copied before the merge, so its stamp lies below the floor that readmitting sets.
  const StampedConfig early = clone_config(running);
  merge_reread_config_in(running, std::move(*reread), dir.path());
  EXPECT_EQ(running.device_id, run_id);
  EXPECT_EQ(running.legacy_device_id, "file-id");
  EXPECT_EQ(running.pointer_speed, 2.0);
  // The run's block removes the file's pairing. "file-only" stays paired below, because this run
  // decided nothing about it.
  EXPECT_FALSE(running.paired.contains("both"));
  EXPECT_TRUE(running.blocked.contains("both"));
  EXPECT_TRUE(running.paired.contains("file-only"));
  // For a position the file wins, and the run adds only what the file lacks; for device details
  // below it is the other way round.
  EXPECT_EQ(running.layout.positions["both"], (RawOffset{1, 1}));
  EXPECT_EQ(running.layout.positions["run-only"], (RawOffset{5, 5}));
  EXPECT_EQ(running.known_devices["both"].name, "run device");
  EXPECT_TRUE(running.cable_phones.contains("phone"));

  // Readmitted: a copy taken before is still refused silently, a later one is written.
  const std::string before = read_text(file());
  // Refusing an old stamp counts as success, so the unchanged file is the only sign of it.
  EXPECT_TRUE(save_config(early.config, dir.path(), early.copy_stamp));
  EXPECT_EQ(read_text(file()), before);
  // Readmitting sets the floor one above the copy counter. With the counter at 5 the floor is 6: a
  // copy stamped 5 is dropped, and one stamped 6 is written, because an equal stamp passes.
  auto later = clone_config(running);
  EXPECT_TRUE(save_config(later.config, dir.path(), later.copy_stamp));
  EXPECT_EQ(read_text(file()), pretty(running));
}

#ifndef _WIN32
// A FIFO in the settings' or the key's place holds up no start and is left where it is.
TEST_F(Store, AFifoInPlaceOfAFileIsNeitherWaitedOnNorSetAside) {
  {
    testing::StandInFifo fifo(file());
    ASSERT_TRUE(fifo.made());
    log::Capture logs;
    (void)open_config_in(dir.path());
    EXPECT_TRUE(logs.contains(" could not be read (not a regular file); running with defaults and leaving it untouched"))
        << logs.text();
    // Setting aside is for files that were read but did not parse. This one could not be read, so
    // it stays where it is.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json.broken"));
    EXPECT_EQ(std::filesystem::symlink_status(file()).type(), std::filesystem::file_type::fifo);
  }
  std::filesystem::remove(file());
  std::filesystem::remove(dir / "secret.key");  // made by the start above
  // The first start left config.json protected; clearing the registry makes the second one an
  // ordinary first start.
  reset_save_registry_for_tests();
  testing::StandInFifo fifo(dir / "secret.key");
  ASSERT_TRUE(fifo.made());
  log::Capture logs;
  (void)open_config_in(dir.path());
  EXPECT_TRUE(
      logs.contains("no usable key file: reading " + fsutil::path_text(dir / "secret.key") + ": not a regular file"))
      << logs.text();
}
#endif

TEST_F(Store, ProtectedFileThatGoesIsReadmitted) {
  write_text(dir / "config.json.broken", "x");
  // With all ten names taken, the bad file cannot be moved and gets protected in its place.
  for (int n = 2; n <= 10; ++n) write_text(dir / ("config.json.broken." + std::to_string(n)), "x");
  write_text(file(), "still bad");
  Config running = open_config_in(dir.path());
  // A failed parse on re-reading neither moves the file nor lifts the protection.
  EXPECT_FALSE(reread_config_file(dir.path()));  // readable but still not valid
  EXPECT_EQ(read_text(file()), "still bad");

  std::filesystem::remove(file());
  log::Capture logs;
  // Returns nothing, since there are no settings to merge, but readmits the path on the way.
  EXPECT_FALSE(reread_config_file(dir.path()));
  EXPECT_TRUE(logs.contains(fsutil::path_text(file()) +
                            " has gone since it could not be read at start; this run's settings are saved again"));
  // Taken after the readmission, so its stamp is high enough to be written.
  auto copy = clone_config(running);
  EXPECT_TRUE(save_config(copy.config, dir.path(), copy.copy_stamp));
  EXPECT_EQ(read_text(file()), pretty(running));
}

TEST_F(Store, NoUsableKeyKeepsTheSettingsAsLoaded) {
  Config on_disk;
  on_disk.device_id = "from-the-file";
  write_text(file(), pretty(on_disk));
  // The key file exists but holds no key, so loading reports an error and the settings keep the id
  // from the file.
  write_text(dir / "secret.key", "not a key");
  log::Capture logs;
  const Config c = open_config_in(dir.path());
  EXPECT_EQ(c.device_id, "from-the-file");
  EXPECT_TRUE(
      logs.contains("no usable key file: " + fsutil::path_text(dir / "secret.key") + " does not hold a valid key"));
  // Loading returned before the id step, so nothing was saved over the file.
  EXPECT_EQ(read_text(file()), pretty(on_disk));
}

TEST_F(Store, OlderStampNeverReplacesANewerOne) {
  Config a;
  a.device_name = "seven";
  Config b;
  b.device_name = "five";
  ASSERT_TRUE(save_config(a, dir.path(), 7));
  const std::string written = read_text(file());
  // Reported as success although nothing is written: a newer state is already on disk.
  EXPECT_TRUE(save_config(b, dir.path(), 5));
  EXPECT_EQ(read_text(file()), written);
  EXPECT_TRUE(save_config(b, dir.path(), 7));  // an equal stamp goes on
  EXPECT_EQ(read_text(file()), pretty(b));
  // Stamp 0 skips the comparison and also leaves the remembered 7 as it is.
  EXPECT_TRUE(save_config(a, dir.path(), 0));  // stamp 0 is never refused
  EXPECT_EQ(read_text(file()), pretty(a));
}

TEST_F(Store, UnchangedTextIsNotWrittenAgainUnlessTheFileWasTouched) {
  Config c;
  ASSERT_TRUE(save_config(c, dir.path() / "new" / "folder", 0));  // parents are made
  const auto path = dir / "new" / "folder" / "config.json";
  const auto first = fsutil::file_stamp(path);
  ASSERT_TRUE(save_config(c, dir.path() / "new" / "folder", 0));
  const auto second = fsutil::file_stamp(path);
  ASSERT_TRUE(first && second);
  // A save puts a new file in place by renaming, so an equal inode means that the second save did
  // not write.
  EXPECT_EQ(first->inode, second->inode);

  // Another program writes the same text: its write time differs, so the next save writes.
  write_text(path, pretty(c));
  // Twenty years back, so the time cannot match the remembered one however coarse the clock is.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);
  std::filesystem::last_write_time(path, long_ago);
  ASSERT_TRUE(save_config(c, dir.path() / "new" / "folder", 0));
  // The text is the same as before, so only the changed write time can have caused this save.
  EXPECT_NE(std::filesystem::last_write_time(path), long_ago);

  // Another program puts other settings in its place within the same tick of the clock, so the
  // write time reads the same: the next save of ours still writes.
  Config other;
  other.device_name = "Otter";
  const auto theirs = dir / "new" / "folder" / "theirs.json";
  write_text(theirs, pretty(other));
  // Copies the write time of our own file, which leaves the file's identity and size as the only
  // differences in the stamp.
  std::filesystem::last_write_time(theirs, std::filesystem::last_write_time(path));
  // The rename brings in another file with its own inode, as a foreign atomic save would.
  std::filesystem::rename(theirs, path);
  ASSERT_TRUE(save_config(c, dir.path() / "new" / "folder", 0));
  EXPECT_EQ(read_text(path), pretty(c));
}

// Every name in the folder other than config.json itself.
std::vector<std::string> other_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename() != "config.json") names.push_back(fsutil::path_text(e.path().filename()));
  return names;
}

TEST_F(Store, SaveGoesThroughAnOwnerOnlyTemporaryFileItRemoves) {
  // The old fixed temporary name in the way changes nothing.
  std::filesystem::create_directory(dir / "config.json.tmp");
  ASSERT_TRUE(save_config(Config{}, dir.path(), 0));
  if (sk::testing::access_lists_kept()) {
    EXPECT_TRUE(sk::testing::owner_only(file()));
  }
  // The folder made above is the only other entry, so the save removed its own temporary file and
  // left that folder alone.
  EXPECT_EQ(other_entries(dir.path()), std::vector<std::string>{"config.json.tmp"});

  // A save that cannot be renamed into place removes its temporary file.
  std::filesystem::remove(file());
  // A folder that is not empty cannot be replaced by renaming a file onto it, so the save fails at
  // its last step.
  std::filesystem::create_directories(file() / "in the way");
  EXPECT_FALSE(save_config(Config{}, dir.path(), 0));
  EXPECT_TRUE(std::filesystem::is_directory(file() / "in the way"));
  EXPECT_EQ(other_entries(dir.path()), std::vector<std::string>{"config.json.tmp"});
}

TEST_F(Store, DetailedLogAtStart) {
  struct Case {
    std::string content;
    bool on;
  };
  // Duplicates are settled by the last one. Only the literal true counts, not "true" or 1, and the
  // object has to be closed with nothing after it.
  const Case cases[] = {
      {R"({"detailed_log": true})", true},
      {R"({"detailed_log": true, "proxy_port": 70000})", true},  // the rest is not judged
      {R"({"detailed_log": false, "detailed_log": true})", true},
      {R"({"detailed_log": true, "detailed_log": false})", false},
      {R"({"detailed_log": "true"})", false},
      {R"({"detailed_log": 1})", false},
      {R"(["id", "name"])", false},
      {R"({"detailed_log": true)", false},
      {R"({"detailed_log": true} x)", false},
      {"", false},
  };
  // The function takes no folder, so the environment variable points it at the temporary one.
  sk::testing::ScopedEnv env("SKERRIVALE_CONFIG_DIR", fsutil::path_text(dir.path()));
  EXPECT_FALSE(detailed_log_at_start());  // no file
  for (const auto& c : cases) {
    write_text(file(), c.content);
    EXPECT_EQ(detailed_log_at_start(), c.on) << c.content;
  }
}

TEST(ChangeDeviceId, MovesThisComputersEntries) {
  Config c;
  c.device_id = "old";
  c.legacy_device_id = "older";
  c.layout.positions["old"] = RawOffset{1, 2};
  // A leftover under the new id, which the entry moved from "old" has to replace.
  c.layout.positions["new"] = RawOffset{7, 7};
  c.known_devices["old"] = DeviceInfo{.id = "old", .name = "me"};
  c.known_devices["new"] = DeviceInfo{.id = "new", .name = "stale"};
  c.paired["old"] = Paired{"me"};

  // Moving to the present id changes nothing; in particular it does not overwrite the legacy id.
  EXPECT_FALSE(change_device_id(c, "old"));
  EXPECT_EQ(c.legacy_device_id, "older");
  EXPECT_TRUE(change_device_id(c, "new"));
  EXPECT_EQ(c.device_id, "new");
  EXPECT_EQ(c.legacy_device_id, "old");
  EXPECT_EQ(c.layout.positions, (std::map<std::string, RawOffset>{{"new", {1, 2}}}));
  ASSERT_EQ(c.known_devices.size(), 1u);
  // Both the key and the id stored inside the entry must have moved.
  EXPECT_EQ(c.known_devices["new"].id, "new");
  EXPECT_EQ(c.known_devices["new"].name, "me");
  EXPECT_TRUE(c.paired.contains("old"));  // other computers' maps are not re-keyed

  Config empty;
  empty.legacy_device_id = "kept";
  empty.paired["x"] = Paired{"x"};
  // Going from no id to one counts as a change, but there is no former id to record.
  EXPECT_TRUE(change_device_id(empty, "id"));
  EXPECT_EQ(empty.legacy_device_id, "kept");
}

TEST(DropOwnId, RemovesBothIds) {
  Config c;
  c.device_id = "me";
  c.legacy_device_id = "was-me";
  c.paired = {{"me", Paired{"a"}}, {"was-me", Paired{"b"}}, {"other", Paired{"c"}}};
  log::Capture logs;
  EXPECT_TRUE(drop_own_id_from_paired(c));
  EXPECT_EQ(c.paired.size(), 1u);
  const std::string line = "dropping this computer from its own trust group";
  const std::string text = logs.text();
  // The first and last position differ when the line occurs at least twice: each of the two
  // removed ids logs its own.
  EXPECT_NE(text.find(line), text.rfind(line));

  // Both ids are empty here, so nothing counts as this computer and "x" stays paired.
  Config none;
  none.paired["x"] = Paired{"x"};
  EXPECT_FALSE(drop_own_id_from_paired(none));
}

#ifndef _WIN32  // fork and SIGKILL
// A child saves in a loop; the parent kills it at random moments. The file must
// always hold one whole document, the old or the new one.
TEST(AtomicSave, SurvivesSigkillAtAnyMoment) {
  TempDir dir;
  Config a;
  a.device_id = "a";
  a.device_name = std::string(20000, 'a');  // long enough for a write to be caught halfway
  // The lengths of 20000 and 30000 letters, with a different letter in each, make a cut or mixed
  // file easy to see.
  Config b = a;
  b.device_id = "b";
  b.device_name = std::string(30000, 'b');
  const std::string text_a = pretty(a), text_b = pretty(b);
  // One whole document is in place before the first kill, so there is a valid old state from the
  // beginning.
  ASSERT_TRUE(save_config(a, dir.path(), 0));

  // The fixed seed repeats the same delays in each run; where exactly the kill lands still depends
  // on scheduling.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    // The pipe holds the parent back until the child has made its first save, so that the kill
    // does not just hit a process that is still starting.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      bool signalled = false;
      // The texts alternate because an unchanged one would not be written. The child inherits a
      // registry that remembers `a` as the last text, so it begins with `b`.
      for (std::uint64_t i = 0;; ++i) {
        (void)save_config(i % 2 ? a : b, dir.path(), 0);
        if (!signalled) {
          (void)!::write(ready[1], "x", 1);
          signalled = true;
        }
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::usleep(std::uniform_int_distribution<int>(0, 4000)(rng));
    ::kill(child, SIGKILL);
    // Waiting for the child's end guarantees that nothing is still writing when the file is read.
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::string now = read_text(dir / "config.json");
    // Either text may be there, depending on when the kill came; a part or a mix of them may not.
    ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": " << now.size() << " bytes";
    auto parsed = parse_config_json(now);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_TRUE(parsed->device_id == "a" || parsed->device_id == "b");
  }
}

// Two processes save different settings into one folder at once and are killed at
// random moments: the file is always one whole document, and two that finish
// leave no temporary file behind.
TEST(AtomicSave, TwoProcessesSavingAtOnce) {
  TempDir dir;
  std::vector<std::string> texts;
  std::vector<Config> configs;
  for (int i = 0; i < 4; ++i) {
    Config c;
    c.device_id = std::to_string(i);
    // Gives 15000, 20000, 25000 and 30000 letters from a to d, so the four texts differ in both
    // length and content.
    c.device_name = std::string(15000 + 5000 * i, static_cast<char>('a' + i));
    texts.push_back(pretty(c));
    configs.push_back(std::move(c));
  }
  ASSERT_TRUE(save_config(configs[0], dir.path(), 0));

  // Each child alternates between its own two documents; with `saves` > 0 it stops after that many.
  auto start = [&](int which, int saves, int ready_fd) {
    const pid_t child = ::fork();
    // The parent returns here with the child's pid, or with -1 if fork failed; the rest of the
    // lambda runs in the child and ends in _exit.
    if (child != 0) return child;
    bool signalled = false;
    // Zero saves means no end, until the process is killed. Child 0 uses documents 0 and 1, child
    // 1 uses 2 and 3, so the two never save the same text.
    for (int i = 0; saves == 0 || i < saves; ++i) {
      // Each process keeps its own registry; clearing it makes every save write.
      reset_save_registry_for_tests();
      (void)save_config(configs[2 * which + i % 2], dir.path(), 0);
      if (!signalled) {
        (void)!::write(ready_fd, "x", 1);
        signalled = true;
      }
    }
    ::_exit(0);
  };
  // With two writers any of the four documents may be the last one, so the check accepts each of
  // them whole.
  auto whole = [&](const std::string& now) { return std::find(texts.begin(), texts.end(), now) != texts.end(); };

  std::mt19937 rng(777);
  for (int round = 0; round < 40; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Both children write to the same pipe, one byte each.
    const pid_t one = start(0, 0, ready[1]), two = start(1, 0, ready[1]);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    ::close(ready[1]);
    char c[2];
    ASSERT_EQ(::read(ready[0], c, 1), 1);
    // The second byte can only come from the other child, so both have finished a save by now.
    ASSERT_EQ(::read(ready[0], c + 1, 1), 1);
    ::close(ready[0]);
    // Both are killed in each round, one after the other, at moments of their own.
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    ::kill(round % 2 ? one : two, SIGKILL);
    ::usleep(std::uniform_int_distribution<int>(0, 1000)(rng));
    ::kill(round % 2 ? two : one, SIGKILL);
    ::waitpid(one, nullptr, 0);
    ::waitpid(two, nullptr, 0);
    // Both children have been waited for, so the file no longer changes.
    const std::string now = read_text(dir / "config.json");
    ASSERT_TRUE(whole(now)) << "round " << round << ": " << now.size() << " bytes";
  }

  // A kill can leave a temporary file; two runs that end on their own leave none of theirs.
  for (const auto& name : other_entries(dir.path())) std::filesystem::remove(dir / name);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // With 200 saves each the two overlap many times and then end on their own. Their two bytes stay
  // unread in the pipe, which has room for them, so neither is held up.
  const pid_t one = start(0, 200, ready[1]), two = start(1, 200, ready[1]);
  ::close(ready[1]);
  // Starts at -1, so that a failed wait is not mistaken for an exit status of 0.
  int status_one = -1, status_two = -1;
  ::waitpid(one, &status_one, 0);
  ::waitpid(two, &status_two, 0);
  ::close(ready[0]);
  EXPECT_EQ(status_one, 0);
  EXPECT_EQ(status_two, 0);
  EXPECT_TRUE(whole(read_text(dir / "config.json")));
  // Each process must have renamed or removed all of its temporary files, even while the other was
  // saving into the same folder.
  EXPECT_TRUE(other_entries(dir.path()).empty());
}
#endif

}  // namespace
}  // namespace sk::config
