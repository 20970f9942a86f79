#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/config/files/test_dir.h"
#include "platform/display/system_paths.h"

namespace sk::display {
namespace {

struct Grant {
  const char* what;
  bool folder;
  DWORD everyone_rights;
  DWORD flags;
  bool safe;
};

// A DACL of this user's full control, and the grant to Everyone when there is one.
void set_dacl(const std::filesystem::path& p, const Grant& g) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  EXPLICIT_ACCESSW entries[2]{};
  entries[0].grfAccessPermissions = GENERIC_ALL;
  entries[0].grfAccessMode = SET_ACCESS;
  entries[0].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[0].Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  entries[1].grfAccessPermissions = g.everyone_rights;
  entries[1].grfAccessMode = SET_ACCESS;
  entries[1].grfInheritance = g.flags;
  entries[1].Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entries[1].Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(g.everyone_rights ? 2 : 1, entries, nullptr, &acl), DWORD(ERROR_SUCCESS));
  const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, acl, nullptr);
  LocalFree(acl);
  FreeSid(everyone);
  ASSERT_EQ(set, DWORD(ERROR_SUCCESS));
}

TEST(ChangeableOnlyByOwners, WhatOthersMayDoDecides) {
  // Rights wine keeps as a file's mode bits; it cannot hold a lone DELETE, WRITE_DAC or
  // FILE_DELETE_CHILD grant, so those are not shown here.
  const Grant cases[] = {
      {"a folder only its owner may change", true, 0, NO_INHERITANCE, true},
      {"reading and listing", true, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, NO_INHERITANCE, true},
      {"adding files", true, FILE_WRITE_DATA, NO_INHERITANCE, false},
      {"writing, only for what is made inside", true, GENERIC_ALL, INHERIT_ONLY | SUB_CONTAINERS_AND_OBJECTS_INHERIT,
       true},
      {"a file others may only read", false, FILE_GENERIC_READ, NO_INHERITANCE, true},
      {"a file others may append to", false, FILE_APPEND_DATA, NO_INHERITANCE, false},
  };
  sk::testing::TempDir dir;
  int n = 0;
  for (const Grant& g : cases) {
    const std::filesystem::path p = dir.path() / std::to_string(n++);
    if (g.folder) {
      std::filesystem::create_directory(p);
    } else {
      std::ofstream(p) << "x";
    }
    set_dacl(p, g);
    EXPECT_EQ(changeable_only_by_owners(p), g.safe) << g.what;
  }
  EXPECT_FALSE(changeable_only_by_owners(dir.path() / "missing"));
}

}  // namespace
}  // namespace sk::display
