/*
 * Checks the same saving, loading and removing on Windows, where a user is known by SID and a
 * file's privacy by its access list. Most tests save a session, then alter or inspect session.key
 * or the account file and load again. One helper opens a file to everyone and reports whether the
 * system kept that setting.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "core/account/session/session.h"
#include "core/account/session/session_files.h"
#include "core/config/files/test_dir.h"

namespace sk::account {
namespace {

using sk::testing::read_text;
using sk::testing::TempDir;
using sk::testing::write_text;

const AccountSession kPerson{"uid-1", "ann@example.com", "Ann", "https://pic/1", "refresh-\"secret\"-1"};

TEST(SessionFileWin32, SealsBindToTheUsersSid) {
  // user_binding gives an empty string when it fails, which the prefix check below would also
  // catch.
  const std::string sid = detail::user_binding();
  EXPECT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
}

TEST(SessionFileWin32, RoundTripsWithTheTokenSealed) {
  TempDir dir;
  const auto folder = dir / "nested" / "config";
  ASSERT_TRUE(save_account_session(kPerson, folder).ok());
  EXPECT_EQ(load_account_session(folder), kPerson);
  const std::string text = read_text(folder / "account.json");
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(folder / "account.json.tmp"));
  // A second save keeps the key: what the first sealed still opens.
  const std::string key = read_text(folder / "session.key");
  // The account file itself may differ after this, as each seal takes a new nonce, so it is the
  // key file that is compared.
  ASSERT_TRUE(save_account_session(kPerson, folder).ok());
  EXPECT_EQ(read_text(folder / "session.key"), key);
  EXPECT_EQ(load_account_session(folder), kPerson);
}

TEST(SessionFileWin32, AKeyThatIsNoKeyUnsealsNothingAndIsReplaced) {
  TempDir dir;
  ASSERT_TRUE(save_account_session(kPerson, dir.path()).ok());
  const std::string key = read_text(dir / "session.key");
  // The first two have the wrong length, 64 and 66 bytes. The last has the right 65 bytes but z is
  // no hex digit, so it gets as far as the decoding.
  for (const std::string& other : {key.substr(0, 64), key + "\n", std::string(64, 'z') + "\n"}) {
    SCOPED_TRACE(other);
    write_text(dir / "session.key", other);
    // Loading does not mend a broken key; only the save after the loop does.
    EXPECT_FALSE(load_account_session(dir.path()).has_value());
  }
  // The next save makes a key of its own in place of the broken one.
  ASSERT_TRUE(save_account_session(kPerson, dir.path()).ok());
  EXPECT_EQ(load_account_session(dir.path()), kPerson);
}

// Whether the file's access list now lets everyone read, as set; wine keeps no lists.
bool open_to_everyone(const std::filesystem::path& file) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The list is cut off from inherited entries, gives the owner full access and lets everyone
  // read.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", SDDL_REVISION_1, &sd,
                                                            nullptr))
    return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring name = file.native();
  const DWORD set = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, dacl, nullptr);
  // dacl points into this descriptor, so it can be freed only once the list has been set.
  LocalFree(sd);
  if (set != ERROR_SUCCESS) return false;
  PACL now = nullptr;
  PSECURITY_DESCRIPTOR got = nullptr;
  // Read back from the file, because a successful set does not prove that the list was kept.
  if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &now, nullptr,
                            &got) != ERROR_SUCCESS)
    return false;
  bool everyone = false;
  for (DWORD i = 0; now && i < now->AceCount; ++i) {
    void* ace = nullptr;
    if (GetAce(now, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
      everyone |= IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, WinWorldSid) != FALSE;
  }
  // The list walked above lies inside this descriptor, so it is freed after the loop.
  LocalFree(got);
  return everyone;
}

TEST(SessionFileWin32, AKeyOthersMayReadUnsealsNothing) {
  TempDir dir;
  ASSERT_TRUE(save_account_session(kPerson, dir.path()).ok());
  // Without a kept list the key would still count as private, and the check below would say
  // nothing about access.
  if (!open_to_everyone(dir / "session.key")) GTEST_SKIP() << "this system keeps no access list as set";
  EXPECT_FALSE(load_account_session(dir.path()).has_value());
}

TEST(SessionFileWin32, RemovingIsQuietWhenThereIsNothingToRemove) {
  TempDir dir;
  remove_account_session(dir.path());
  ASSERT_TRUE(save_account_session(kPerson, dir.path()).ok());
  remove_account_session(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "account.json"));
  // The key file is still there, but without an account file there is nothing to unseal.
  EXPECT_FALSE(load_account_session(dir.path()).has_value());
}

}  // namespace
}  // namespace sk::account
