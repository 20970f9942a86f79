/*
 * Compares the user and the access lists from user_win32 with ones obtained directly through the
 * Windows API. Both list tests reduce a list to Entry values, so that lists in buffers of
 * different sizes and addresses compare by content. The folder form is held against a parsed SDDL
 * string, the file form against a list built by hand.
 */
#include "core/sys/user_win32.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sk::windows {
namespace {

// The SID's bytes are copied, so an entry outlives the descriptor it was read from.
struct Entry {
  BYTE type = 0, flags = 0;
  ACCESS_MASK mask = 0;
  std::vector<unsigned char> sid;
  friend bool operator==(const Entry&, const Entry&) = default;
};

std::vector<Entry> entries_of(const ACL* acl) {
  std::vector<Entry> out;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    EXPECT_TRUE(::GetAce(const_cast<ACL*>(acl), i, &ace));
    const auto* a = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // SidStart is only the first DWORD of the SID, which runs on past the struct; GetLengthSid
    // tells where it ends.
    const auto* sid = reinterpret_cast<const unsigned char*>(&a->SidStart);
    out.push_back({a->Header.AceType, a->Header.AceFlags, a->Mask,
                   std::vector<unsigned char>(sid, sid + ::GetLengthSid(const_cast<unsigned char*>(sid)))});
  }
  return out;
}

// The protected flag and the list's entries of a descriptor.
std::pair<bool, std::vector<Entry>> read(PSECURITY_DESCRIPTOR sd) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(::GetSecurityDescriptorControl(sd, &control, &revision));
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  EXPECT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &acl, &defaulted));
  EXPECT_TRUE(present && acl);
  // A missing list has already failed the expectation above; the empty vector just avoids reading
  // through null.
  return {(control & SE_DACL_PROTECTED) != 0, acl ? entries_of(acl) : std::vector<Entry>{}};
}

std::string own_sid_text() {
  auto user = token_user_of_process(::GetCurrentProcess());
  EXPECT_TRUE(user.ok());
  LPWSTR text = nullptr;
  EXPECT_TRUE(::ConvertSidToStringSidW(static_cast<PSID>(user->sid()), &text));
  std::wstring w(text);
  ::LocalFree(text);
  // A SID's text is plain ASCII, so narrowing each wide character loses nothing.
  return std::string(w.begin(), w.end());
}

TEST(TokenUser, NamesTheUserOfTheProcessAndSaysWhyNot) {
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  // Room for TOKEN_USER and the longest SID, 68 bytes, so no size query comes first.
  unsigned char buf[512];
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(token, ::TokenUser, buf, sizeof buf, &size));
  ::CloseHandle(token);
  auto user = token_user_of_process(::GetCurrentProcess());
  ASSERT_TRUE(user.ok()) << user.error().to_string();
  // The token is closed by now, but both SIDs lie in buffers of their own.
  EXPECT_TRUE(::EqualSid(static_cast<PSID>(user->sid()), reinterpret_cast<TOKEN_USER*>(buf)->User.Sid));
  // A null process handle makes OpenProcessToken fail, which brings out the wrapped error.
  auto none = token_user_of_process(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().to_string().starts_with("opening its token: ")) << none.error().to_string();
}

// The folder form is the list "D:P(A;OICI;FA;;;<user>)" describes, which the update's private
// folders and part files were made with.
TEST(OwnerOnlyAccess, HandedDownIsTheUpdatesFolderList) {
  OwnerOnlyAccess access(/*handed_down=*/true);
  ASSERT_TRUE(access.make());
  const std::string sddl = "D:P(A;OICI;FA;;;" + own_sid_text() + ")";
  PSECURITY_DESCRIPTOR expected = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &expected, nullptr));
  const auto want = read(expected);
  ::LocalFree(expected);
  const auto got = read(static_cast<SECURITY_ATTRIBUTES*>(access.attributes())->lpSecurityDescriptor);
  EXPECT_TRUE(got.first);
  EXPECT_EQ(got, want);
  ASSERT_EQ(got.second.size(), 1u);
  // These two flags are the OICI of the SDDL text: files and folders inside inherit the entry.
  EXPECT_EQ(got.second[0].flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(entries_of(static_cast<ACL*>(access.acl())), got.second);
}

// The file form is the one entry of the user's full access, its own and not inherited, that
// the settings' files were made and narrowed with.
TEST(OwnerOnlyAccess, OwnIsTheSettingsFileList) {
  OwnerOnlyAccess access(/*handed_down=*/false);
  ASSERT_TRUE(access.make());
  auto user = token_user_of_process(::GetCurrentProcess());
  ASSERT_TRUE(user.ok());
  const PSID sid = static_cast<PSID>(user->sid());
  std::vector<unsigned char> list(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
  auto* acl = reinterpret_cast<ACL*>(list.data());
  ASSERT_TRUE(::InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION));
  // This call takes no inheritance flags, so the entry's flags are 0, as make() sets them when
  // handed_down is false.
  ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid));
  const auto got = read(static_cast<SECURITY_ATTRIBUTES*>(access.attributes())->lpSecurityDescriptor);
  EXPECT_TRUE(got.first);
  EXPECT_EQ(got.second, entries_of(acl));
  EXPECT_EQ(entries_of(static_cast<ACL*>(access.acl())), entries_of(acl));
  EXPECT_EQ(static_cast<SECURITY_ATTRIBUTES*>(access.attributes())->bInheritHandle, FALSE);
}

}  // namespace
}  // namespace sk::windows
