#include "platform/display/system_paths.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "core/sys/own_program.h"
#include "core/sys/user_win32.h"

namespace sk::display {

namespace {

// NT SERVICE\TrustedInstaller, which owns much of the Windows and Program Files folders.
constexpr const wchar_t* kTrustedInstaller = L"S-1-5-80-956008885-3418522649-1831038044-1850244162-2785904484";

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

// This process's user, as its token names it; empty when unreadable.
std::vector<unsigned char> own_user_sid() {
  auto user = windows::token_user_of_process(GetCurrentProcess());
  if (!user) return {};
  const PSID own = static_cast<PSID>(user->sid());
  const DWORD length = GetLengthSid(own);
  std::vector<unsigned char> sid(length);
  if (!CopySid(length, sid.data(), own)) return {};
  return sid;
}

bool trusted(PSID sid, const std::vector<unsigned char>& user, PSID installer) {
  if (!sid || !IsValidSid(sid)) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  if (installer && EqualSid(sid, installer)) return true;
  return !user.empty() && EqualSid(sid, PSID(const_cast<unsigned char*>(user.data())));
}

}  // namespace

bool changeable_only_by_owners(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  LocalPtr sd_owned(sd);
  // No DACL at all lets everyone do everything.
  if (!dacl) return false;
  PSID installer_sid = nullptr;
  ConvertStringSidToSidW(kTrustedInstaller, &installer_sid);
  LocalPtr installer_owned(installer_sid);
  const std::vector<unsigned char> user = own_user_sid();
  if (!trusted(owner, user, installer_sid)) return false;

  // What lets someone replace, rename or re-permit the entry. For a folder, adding a
  // subfolder (FILE_APPEND_DATA) changes nothing already in it; adding a file does.
  DWORD changing = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
  changing |= folder ? FILE_DELETE_CHILD : FILE_APPEND_DATA;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // applies to what is made inside, not to this
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;  // taking rights away never makes an entry changeable
      case ACCESS_ALLOWED_ACE_TYPE: {
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = PSID(const_cast<DWORD*>(&allowed->SidStart));
        if ((allowed->Mask & changing) && !trusted(sid, user, installer_sid)) return false;
        continue;
      }
      default:
        return false;  // a grant this check does not read is not taken as safe
    }
  }
  return true;
}

std::optional<std::filesystem::path> running_program() { return windows::own_program_path(); }

}  // namespace sk::display
