// The Windows half on the real file system: the folder made and given the protected
// descriptor, a file or a link in its place refused, and the known base folder.

#include "platform/folders/folders.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <fstream>

#include <gtest/gtest.h>

namespace sk::platform {
namespace {

// Gives each test an empty folder of its own. The process id in the name keeps test processes that
// run at the same time apart, and SetUp first clears what an earlier process with the same id may
// have left, since create_directory returns false for a folder that already exists.
struct UpdatesFolderWindows : ::testing::Test {
  Path root;
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / fmt::format("sk-folders-{}", ::GetCurrentProcessId());
    std::filesystem::remove_all(root);
    ASSERT_TRUE(std::filesystem::create_directory(root));
  }
  void TearDown() override {
    // The error_code overload does not throw, so a folder that cannot be removed does not fail a
    // finished test.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// The owner and access list as the system reads them back.
struct Rights {
  // The defaults double as the answer for a failed query: not owned by administrators, not
  // protected, no entries.
  bool owner_is_administrators = false;
  bool protected_list = false;
  DWORD entries = 0;
};
Rights rights_of(const Path& folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Rights r;
  // owner and dacl point into the block returned in sd, so both are read before LocalFree releases
  // it.
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return r;
  r.owner_is_administrators = owner && ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (::GetSecurityDescriptorControl(sd, &control, &revision)) r.protected_list = (control & SE_DACL_PROTECTED) != 0;
  // A descriptor without a list gives a null dacl, which leaves the count at 0 just as an empty
  // list does.
  if (dacl) r.entries = dacl->AceCount;
  ::LocalFree(sd);
  return r;
}

// Whether this file system keeps a descriptor set on a folder (wine's keeps none
// where the disk takes no extended attributes).
bool keeps_descriptors(const Path& scratch) {
  // Works by trial: a probe folder gets a protected list and is read back through rights_of. A set
  // that reports success but does not show SE_DACL_PROTECTED afterwards counts as not kept.
  const Path probe = scratch / "probe";
  std::filesystem::create_directory(probe);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)", SDDL_REVISION_1, &sd, nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring name = probe.wstring();
  const DWORD set = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr);
  ::LocalFree(sd);
  const bool kept = set == ERROR_SUCCESS && rights_of(probe).protected_list;
  std::filesystem::remove(probe);
  return kept;
}

TEST_F(UpdatesFolderWindows, TheFolderIsMadeWithTheProtectedRightsAndAgainOnTheNextCall) {
  const Path folder = root / "updates";
  ASSERT_TRUE(secure_updates_folder(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(secure_updates_folder(folder)) << "an existing folder is tightened again";

  auto orphan = secure_updates_folder(root / "missing" / "updates");
  ASSERT_FALSE(orphan);
  EXPECT_TRUE(orphan.error().to_string().starts_with("making ")) << orphan.error().to_string();

  // The skip sits after the checks that need no stored descriptor, so those still run on file
  // systems that keep none.
  if (!keeps_descriptors(root)) GTEST_SKIP() << "this file system keeps no descriptors (wine without xattrs)";
  const Rights r = rights_of(folder);
  EXPECT_TRUE(r.owner_is_administrators);
  EXPECT_TRUE(r.protected_list);
  EXPECT_EQ(r.entries, 3u);
}

TEST_F(UpdatesFolderWindows, AFileOrALinkInThePlaceIsRefusedUntouched) {
  const Path file = root / "updates";
  // The temporary stream closes at the end of this statement, so all 12 bytes are in the file
  // before the call and the size check below can show they were left alone.
  std::ofstream(file) << "not a folder";
  auto refused = secure_updates_folder(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), not_a_folder_error(file).to_string());
  EXPECT_EQ(std::filesystem::file_size(file), 12u);

  const Path target = root / "elsewhere", link = root / "linked";
  ASSERT_TRUE(std::filesystem::create_directory(target));
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
    GTEST_SKIP() << "folder links cannot be made here (error " << ::GetLastError() << ")";
  // GetFileAttributesW describes the link itself and not its target, so a real link shows the
  // reparse point bit here.
  const DWORD seen = ::GetFileAttributesW(link.c_str());
  if (seen == INVALID_FILE_ATTRIBUTES || (seen & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "this system shows the folder link as a plain folder (wine), so it cannot be told apart";
  auto through = secure_updates_folder(link);
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().to_string(), not_a_folder_error(link).to_string());
  EXPECT_FALSE(rights_of(target).protected_list) << "the link's target keeps its rights";
}

TEST(ProgramDataFolderWindows, TheKnownFolderNotTheEnvironment) {
  ::SetEnvironmentVariableW(L"ProgramData", L"C:\\someone-elses");
  auto folder = program_data_folder();
  ASSERT_TRUE(folder) << folder.error().to_string();
  EXPECT_EQ(folder->filename(), Path("Skerrivale"));
  EXPECT_NE(folder->parent_path(), Path("C:\\someone-elses"));
  EXPECT_TRUE(std::filesystem::is_directory(folder->parent_path()));
}

// A token that cannot be opened or read counts as not elevated.
bool elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION e{};
  DWORD got = 0;
  const bool read = ::GetTokenInformation(token, TokenElevation, &e, sizeof e, &got);
  ::CloseHandle(token);
  return read && e.TokenIsElevated;
}

TEST(ProtectedUpdatesFolderWindows, AnElevatedCopyGetsBothFoldersUnderProgramDataAndOthersNone) {
  auto product = program_data_folder();
  ASSERT_TRUE(product) << product.error().to_string();
  // Noted before the call that may create the folder, so the cleanup removes it only if it was not
  // there before and leaves an existing one with its contents.
  const bool existed = std::filesystem::exists(*product);
  auto got = protected_updates_folder();
  ASSERT_TRUE(got) << got.error().to_string();
  if (!elevated()) {
    // Without elevation the result is a success holding an empty optional, not an error: *got is
    // the optional, **got the path.
    EXPECT_EQ(*got, std::nullopt);
    return;
  }
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, *product / "updates");
  EXPECT_TRUE(std::filesystem::is_directory(**got));
  EXPECT_TRUE(protected_updates_folder()) << "a second call succeeds again";
  std::error_code ec;
  if (!existed) std::filesystem::remove_all(*product, ec);
}

}  // namespace
}  // namespace sk::platform
