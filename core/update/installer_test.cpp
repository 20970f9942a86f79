#include "core/update/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "core/config/files/test_dir.h"
#include "core/update/manifest.h"
#include "core/util/sha256.h"

namespace sk::update {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(Installer, ArgumentsFollowTheStartMode) {
  const std::vector<std::string> base{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/RESTARTAPPLICATIONS", "/RELAUNCH=1"};
  struct Case {
    StartMode mode;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {{StartMode::Kind::Window, std::nullopt}, {}},
      {{StartMode::Kind::Headless, std::nullopt}, {"/RELAUNCHAS=headless"}},
      {{StartMode::Kind::Serve, std::nullopt}, {"/RELAUNCHAS=serve"}},
      {{StartMode::Kind::Serve, "sk-test pipe"}, {"/RELAUNCHAS=serve", "/RELAUNCHSERVE=sk-test pipe"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> want = base;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(installer_arguments(c.mode), want);
  }
}

// The test installer, copied into a folder of the test's as a downloaded installer.
struct Download {
  Download() {
    installer = dir / kInstallerName;
    fs::copy_file(SK_TEST_INSTALLER, installer);
    fs::permissions(installer, fs::perms::owner_all);
    const std::string bytes = read_text(installer);
    artifact = {"https://example.test/i", util::digest_hex(bytes), bytes.size()};
    record = dir / "record.txt";
    ::setenv("SK_TEST_INSTALLER_RECORD", record.c_str(), 1);
  }
  // The lines the installer wrote, once it has written them.
  std::vector<std::string> recorded() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    std::string text = read_text(record), line;
    for (char c : text) {
      if (c == '\n') lines.push_back(std::exchange(line, {}));
      else line.push_back(c);
    }
    return lines;
  }
  TempDir dir;
  fs::path installer, record;
  Artifact artifact;
};

TEST(Installer, StartsTheCheckedInstallerWithTheModesArguments) {
  Download d;
  auto r = run_installer(d.installer, d.artifact, {StartMode::Kind::Serve, "p1"}, d.dir.path());
  ASSERT_TRUE(r) << r.error().to_string();
  const auto lines = d.recorded();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], d.installer.string()) << "a protected folder that holds the installer writes no copy";
  EXPECT_EQ(std::vector(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"/RELAUNCH=1", "/RELAUNCHAS=serve", "/RELAUNCHSERVE=p1"}));
}

TEST(Installer, AProtectedFolderGetsACopyThatIsStarted) {
  Download d;
  TempDir protected_dir;
  auto r = run_installer(d.installer, d.artifact, {}, protected_dir.path());
  ASSERT_TRUE(r) << r.error().to_string();
  const fs::path copy = protected_dir / kInstallerName;
  const auto lines = d.recorded();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], copy.string());
  EXPECT_EQ(lines.back(), "/RELAUNCH=1");
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(util::digest_hex(read_text(copy)), d.artifact.sha256);
}

TEST(Installer, NothingStartsThatCouldHaveBeenChanged) {
  struct Case {
    const char* name;
    std::function<void(Download&)> spoil;
    std::function<std::string(const Download&)> want;
  };
  const Case cases[] = {
      {"a byte changed after the download",
       [](Download& d) {
         std::string b = read_text(d.installer);
         b[b.size() / 2] ^= 1;
         write_text(d.installer, b);
       },
       [](const Download& d) {
         return "the download has changed since it was checked: its SHA-256 is " +
                util::digest_hex(read_text(d.installer));
       }},
      {"a file others may write",
       [](Download& d) { fs::permissions(d.installer, fs::perms::group_write, fs::perm_options::add); },
       [](const Download& d) { return d.installer.string() + " can be changed by other users; not starting it"; }},
      {"a folder others may write",
       [](Download& d) { fs::permissions(d.dir.path(), fs::perms::others_write, fs::perm_options::add); },
       [](const Download& d) { return d.dir.path().string() + " can be changed by other users; not starting it"; }},
      {"a link in the installer's place",
       [](Download& d) {
         fs::rename(d.installer, d.dir / "real");
         fs::create_symlink(d.dir / "real", d.installer);
       },
       [](const Download& d) { return "opening " + d.installer.string() + ": Too many levels of symbolic links"; }},
  };
  for (const Case& c : cases) {
    Download d;
    c.spoil(d);
    auto r = run_installer(d.installer, d.artifact, {}, std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.want(d)) << c.name;
    EXPECT_FALSE(fs::exists(d.record)) << c.name;
  }
}

TEST(Installer, AProgramThatCannotStartSaysSo) {
  TempDir dir;
  auto r = start_installer(dir / "missing", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "starting " + (dir / "missing").string() + ": No such file or directory");
}

TEST(Installer, PartFilesAreNamedByTheDigestAndOthersRemoved) {
  TempDir dir;
  struct Case {
    std::string sha;
    std::string name;
  };
  const Case cases[] = {
      {"0123456789ABCDEFffff", "Skerrivale-Update.exe.0123456789ABCDEF.part"},
      {"01-23xx45", "Skerrivale-Update.exe.012345.part"},
      {"", "Skerrivale-Update.exe..part"},
  };
  for (const Case& c : cases) EXPECT_EQ(part_path(dir.path(), {"", c.sha, 0}), dir / c.name) << c.sha;
  const Artifact a{"", "aaaaaaaaaaaaaaaabbbb", 1};
  for (const char* n : {"Skerrivale-Update.exe.aaaaaaaaaaaaaaaa.part", "Skerrivale-Update.exe.0123456789abcdef.part",
                        "Skerrivale-Update.exe", "notes.part"}) {
    write_text(dir / n, "x");
  }
  remove_stale_parts(dir.path(), a);
  EXPECT_TRUE(fs::exists(dir / "Skerrivale-Update.exe.aaaaaaaaaaaaaaaa.part"));
  EXPECT_FALSE(fs::exists(dir / "Skerrivale-Update.exe.0123456789abcdef.part"));
  EXPECT_TRUE(fs::exists(dir / "Skerrivale-Update.exe"));
  EXPECT_TRUE(fs::exists(dir / "notes.part"));
}

TEST(Installer, PortableAndAllUsersCopies) {
  TempDir dir;
  // This system has no installer: a copy without one is told where the new version is, not of an installer.
  EXPECT_FALSE(installer_for_this_system());
  EXPECT_EQ(is_portable_copy(dir.path()), "Download it from the download page and put it in place of this one.");
  fs::create_directory(dir / "unins000.exe");
  EXPECT_NE(is_portable_copy(dir.path()), std::nullopt) << "a folder by that name is no uninstaller";
  fs::remove(dir / "unins000.exe");
  write_text(dir / "unins000.exe", "");
  EXPECT_EQ(is_portable_copy(dir.path()), std::nullopt);

  EXPECT_EQ(can_update_here(dir.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / ".skerrivale-update-probe"));
  write_text(dir / ".skerrivale-update-probe", "");
  EXPECT_EQ(can_update_here(dir.path()), std::nullopt) << "a leftover probe";
  fs::remove(dir / ".skerrivale-update-probe");
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder";
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto text = can_update_here(dir.path());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Skerrivale is installed for all users on this PC"));
}

}  // namespace
}  // namespace sk::update
