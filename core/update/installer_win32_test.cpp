// Starting the installer on Windows: the checked file started with the mode's
// arguments by CreateProcessW, a copy in the protected folder, and nothing started
// when the bytes changed.

#include <windows.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/config/files/files.h"
#include "core/update/installer.h"
#include "core/update/manifest.h"
#include "core/util/sha256.h"

namespace sk::update {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct Folder {
  fs::path path;
  explicit Folder(std::string_view tag) {
    static int made = 0;
    path = fs::temp_directory_path() / fmt::format("sk-update-{}-{}-{}", tag, ::GetCurrentProcessId(), ++made);
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The test installer as a downloaded one; it writes its command line into the record.
struct Download {
  Folder dir{"download"};
  fs::path installer = dir.path / kInstallerName, record = dir.path / "record.txt";
  Artifact artifact;
  Download() {
    fs::copy_file(SK_TEST_INSTALLER, installer);
    const std::string bytes = read_text(installer);
    artifact = {"https://example.test/i", util::digest_hex(bytes), bytes.size()};
    ::SetEnvironmentVariableW(L"SK_TEST_INSTALLER_RECORD", record.c_str());
  }
  // The record once the installer has written it (a bound for a broken start, not a timing).
  std::vector<std::string> recorded() const {
    for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> lines;
    std::istringstream in(read_text(record));
    // The installer writes text lines, which end "\r\n" here.
    for (std::string line; std::getline(in, line);) {
      if (line.ends_with('\r')) line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
};

TEST(InstallerWindows, StartsTheCheckedInstallerWithTheModesArguments) {
  Download d;
  auto r = run_installer(d.installer, d.artifact, {StartMode::Kind::Serve, "sk pipe"}, d.dir.path);
  ASSERT_TRUE(r) << r.error().to_string();
  const auto lines = d.recorded();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(fs::path(lines[0]), d.installer) << "the folder that holds it writes no copy";
  EXPECT_EQ(std::vector(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"/RELAUNCH=1", "/RELAUNCHAS=serve", "/RELAUNCHSERVE=sk pipe"}));
}

TEST(InstallerWindows, AProtectedFolderGetsACopyThatIsStarted) {
  Download d;
  Folder protected_dir{"protected"};
  auto r = run_installer(d.installer, d.artifact, {}, protected_dir.path);
  ASSERT_TRUE(r) << r.error().to_string();
  const fs::path copy = protected_dir.path / kInstallerName;
  const auto lines = d.recorded();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(fs::path(lines[0]), copy);
  EXPECT_EQ(lines.back(), "/RELAUNCH=1");
  EXPECT_EQ(util::digest_hex(read_text(copy)), d.artifact.sha256);
}

TEST(InstallerWindows, NothingStartsThatChangedOrCannotBeOpened) {
  Download d;
  std::string b = read_text(d.installer);
  b[b.size() / 2] ^= 1;
  write_text(d.installer, b);
  auto changed = run_installer(d.installer, d.artifact, {}, std::nullopt);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().to_string(),
            "the download has changed since it was checked: its SHA-256 is " + util::digest_hex(b));
  EXPECT_FALSE(fs::exists(d.record));

  // Someone holding it open for writing keeps it from being started.
  HANDLE writer = ::CreateFileW(d.installer.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto held = run_installer(d.installer, d.artifact, {}, std::nullopt);
  ::CloseHandle(writer);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().to_string(), "opening " + fsutil::path_text(d.installer) + ": error 32");

  auto missing = start_installer(d.dir.path / "missing.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "starting " + fsutil::path_text(d.dir.path / "missing.exe") + ": error 2");
}

TEST(InstallerWindows, TheProgramsFolderAndItsTwoQuestions) {
  const auto here = program_folder();
  ASSERT_TRUE(here);
  EXPECT_TRUE(fs::exists(*here / "sk_update_test.exe"));

  Folder dir{"probe"};
  EXPECT_TRUE(installer_for_this_system());
  ASSERT_NE(is_portable_copy(dir.path), std::nullopt);
  EXPECT_TRUE(is_portable_copy(dir.path)->starts_with("This is the portable copy of Skerrivale"));
  write_text(dir.path / "unins000.exe", "");
  EXPECT_EQ(is_portable_copy(dir.path), std::nullopt);
  EXPECT_EQ(can_update_here(dir.path), std::nullopt);
  EXPECT_FALSE(fs::exists(dir.path / ".skerrivale-update-probe"));
  write_text(dir.path / ".skerrivale-update-probe", "");
  EXPECT_EQ(can_update_here(dir.path), std::nullopt) << "a leftover probe";
}

}  // namespace
}  // namespace sk::update
