#include <windows.h>
#include <aclapi.h>

#include "core/config/files/files.h"
#include "core/config/files/test_access.h"
#include "core/sys/user_win32.h"

namespace sk::testing {
namespace {

std::wstring wide(const std::string& utf8) { return fsutil::path_from_utf8(utf8).native(); }

}  // namespace

bool owner_only(const std::filesystem::path& file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool only = false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (dacl && dacl->AceCount == 1 && GetSecurityDescriptorControl(sd, &control, &revision) &&
      (control & SE_DACL_PROTECTED)) {
    auto user = windows::token_user_of_process(GetCurrentProcess());
    void* ace = nullptr;
    if (user && GetAce(dacl, 0, &ace)) {
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      only = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
             EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), static_cast<PSID>(user->sid()));
    }
  }
  LocalFree(sd);
  return only;
}

bool access_lists_kept() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  SetEnvironmentVariableW(wide(name_).c_str(), wide(value).c_str());
}
ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(wide(name_).c_str(), nullptr); }

}  // namespace sk::testing
