#include "platform/folders/folders.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

TEST(OnlyRootCanChange, EachFolderOfTheChainIsRootsAndClosedSaveStickyOnesAbove) {
  constexpr mode_t dir = S_IFDIR;
  struct Case {
    std::vector<FolderOwnership> chain;
    bool safe;
  } cases[] = {
      {{{0, dir | 0755}, {0, dir | 0755}}, true},
      {{{0, dir | 0755}, {0, dir | 01777}, {0, dir | 0700}}, true},  // root's folder in /tmp
      {{{0, dir | 0755}, {0, dir | 01777}}, false},                  // /tmp itself
      {{{0, dir | 0755}, {0, dir | 0777}, {0, dir | 0755}}, false},  // open, not sticky, above
      {{{0, dir | 0755}, {1000, dir | 0755}}, false},
      {{{1000, dir | 0755}, {0, dir | 0755}}, false},
      {{{0, dir | 0755}, {0, dir | 0775}}, false},
      {{{0, dir | 0755}, {0, S_IFREG | 0644}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& f : c.chain) shown += fmt::format("{}:{:o} ", f.owner, f.mode);
    EXPECT_EQ(only_root_can_change(c.chain), c.safe) << shown;
  }
}

TEST(PlainFolderAttributes, AFolderThatIsNoLink) {
  EXPECT_TRUE(plain_folder_attributes(0x10));
  EXPECT_TRUE(plain_folder_attributes(0x10 | 0x2000));
  EXPECT_FALSE(plain_folder_attributes(0x10 | 0x400));  // a junction or a link to a folder
  EXPECT_FALSE(plain_folder_attributes(0x20));          // a file
  EXPECT_FALSE(plain_folder_attributes(0x400));
}

constexpr const char* kWrap =
    "Running as administrator, so the update is installed from a folder only administrators can write, and that "
    "folder could not be made safe";

struct Scripted {
  bool elevated = true;
  Result<Path> data = Path("/pd/Skerrivale");
  std::optional<Path> refuse;
  std::vector<Path> secured;
  FolderSystem system() {
    return {[this] { return elevated; }, [this] { return data; },
            [this](const Path& p) -> Status {
              secured.push_back(p);
              if (refuse == p) return not_a_folder_error(p);
              return {};
            }};
  }
};

TEST(ProtectedUpdatesFolder, TheStepsOverWhatTheSystemSays) {
  {
    Scripted s;
    s.elevated = false;
    auto r = protected_updates_folder(s.system());
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_TRUE(s.secured.empty());
  }
  {
    Scripted s;
    auto r = protected_updates_folder(s.system());
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(**r, Path("/pd/Skerrivale/updates"));
    EXPECT_EQ(s.secured, (std::vector<Path>{"/pd/Skerrivale", "/pd/Skerrivale/updates"}));
  }
  {
    Scripted s;
    s.data = Error("no ProgramData folder");
    auto r = protected_updates_folder(s.system());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "no ProgramData folder");
  }
  {
    Scripted s;
    s.refuse = Path("/pd/Skerrivale");
    auto r = protected_updates_folder(s.system());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              fmt::format("{}: /pd/Skerrivale is a link or a file, not a folder; not writing there", kWrap));
    EXPECT_EQ(s.secured.size(), 1u) << "the second folder is not tried";
  }
  {
    Scripted s;
    s.refuse = Path("/pd/Skerrivale/updates");
    auto r = protected_updates_folder(s.system());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(),
              fmt::format("{}: /pd/Skerrivale/updates is a link or a file, not a folder; not writing there", kWrap));
  }
}

// A folder of root's under /tmp, named in the variable for the test's length.
class RootFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the folders are given to root, which needs root";
    char name[] = "/tmp/sk-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    base_ = name;
    ASSERT_EQ(::chmod(name, 0755), 0);
    if (const char* old = std::getenv(kVar)) old_ = old;
    ::setenv(kVar, name, 1);
  }
  void TearDown() override {
    if (base_.empty()) return;
    if (old_) ::setenv(kVar, old_->c_str(), 1);
    else ::unsetenv(kVar);
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  static mode_t mode_of(const Path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
  }
  static uid_t owner_of(const Path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : 12345;
  }
  static constexpr const char* kVar = "SKERRIVALE_PROGRAM_DATA";
  Path base_;
  std::optional<std::string> old_;
};

TEST_F(RootFolders, TheVariableIsTakenOnlyWhereNobodyElseCanWrite) {
  auto taken = program_data_folder();
  ASSERT_TRUE(taken.ok()) << taken.error().to_string();
  EXPECT_EQ(*taken, base_ / kProductFolderName);
  ASSERT_EQ(::chmod(base_.c_str(), 0777), 0);
  auto open = program_data_folder();
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().to_string(),
            fmt::format("no ProgramData folder: {} can be changed by other users", base_.string()));
  ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(base_.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(program_data_folder().ok());
  ::setenv(kVar, (base_ / "missing").c_str(), 1);
  auto missing = program_data_folder();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "no ProgramData folder: No such file or directory");
}

TEST_F(RootFolders, BothFoldersAreMadeAndTightenedOnEveryCall) {
  for (int call = 0; call < 2; ++call) {
    auto r = protected_updates_folder();
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(**r, base_ / kProductFolderName / "updates");
    for (const Path& p : {base_ / kProductFolderName, base_ / kProductFolderName / "updates"}) {
      EXPECT_EQ(mode_of(p), S_IFDIR | 0755) << p;
      EXPECT_EQ(owner_of(p), 0u) << p;
    }
  }
  // Loosened in between, someone else's: taken back before the next use.
  const Path product = base_ / kProductFolderName;
  ASSERT_EQ(::chmod(product.c_str(), 0777), 0);
  ASSERT_EQ(::chown(product.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(protected_updates_folder().ok());
  EXPECT_EQ(mode_of(product), S_IFDIR | 0755);
  EXPECT_EQ(owner_of(product), 0u);
}

TEST_F(RootFolders, AFileOrALinkInThePlaceIsRefusedAndLeftAsItWas) {
  const Path product = base_ / kProductFolderName;
  ASSERT_TRUE(secure_updates_folder(product).ok());
  const Path updates = product / "updates";
  const Path elsewhere = base_ / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
  const std::string refused = fmt::format("{} is a link or a file, not a folder; not writing there", updates.string());

  ASSERT_EQ(::symlink(elsewhere.c_str(), updates.c_str()), 0);
  auto linked = protected_updates_folder();
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().to_string(), fmt::format("{}: {}", kWrap, refused));
  EXPECT_EQ(mode_of(elsewhere), S_IFDIR | 0777) << "the link's target is not touched";
  EXPECT_EQ(owner_of(elsewhere), 65534u);

  ASSERT_EQ(::unlink(updates.c_str()), 0);
  { std::ofstream(updates) << "x"; }
  ASSERT_EQ(::chmod(updates.c_str(), 0666), 0);
  auto file = secure_updates_folder(updates);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().to_string(), refused);
  EXPECT_EQ(mode_of(updates), S_IFREG | 0666);

  auto orphan = secure_updates_folder(base_ / "no" / "such");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().to_string(),
            fmt::format("making {}: No such file or directory", (base_ / "no" / "such").string()));
}

bool none_for_this_process() {
  auto r = protected_updates_folder();
  return r.ok() && !r->has_value();
}

TEST_F(RootFolders, NoneForACopyThatIsNotElevatedThoughTheFoldersExist) {
  ASSERT_TRUE(protected_updates_folder().ok());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(none_for_this_process() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProtectedUpdatesFolderHere, NoneWhenNotElevated) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is elevated; RootFolders covers the other side";
  EXPECT_TRUE(none_for_this_process());
}

}  // namespace
}  // namespace sk::platform
