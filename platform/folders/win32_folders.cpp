// The Windows half: elevated is the token's elevation flag, the base is the known
// folder ProgramData, and the rights are the protected descriptor set through a
// handle that was opened without following links.

#include "platform/folders/folders.h"

#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "core/config/files/files.h"
#include "core/sys/wide.h"

namespace sk::platform {

namespace {

Error system_error(DWORD code) { return Error::format("error {}", code); }

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

bool token_elevated() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD got = 0;
  const bool read = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &got) != FALSE;
  ::CloseHandle(token);
  return read && elevation.TokenIsElevated != 0;
}

}  // namespace

Result<Path> program_data_folder() {
  PWSTR known = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known);
  if (FAILED(hr) || !known) {
    if (known) ::CoTaskMemFree(known);
    return Error("no ProgramData folder", Error::format("error 0x{:08X}", static_cast<std::uint32_t>(hr)));
  }
  Path base(known);
  ::CoTaskMemFree(known);
  return base / kProductFolderName;
}

Status secure_updates_folder(const Path& folder) {
  const std::string name = fsutil::path_text(folder);
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return Error(fmt::format("making {}", name), system_error(::GetLastError()));
  // The folder itself, a link as itself: what is checked below is what is changed.
  Handle held{::CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (held.h == INVALID_HANDLE_VALUE) return Error(fmt::format("opening {}", name), system_error(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(held.h, &info))
    return Error(fmt::format("reading {}", name), system_error(::GetLastError()));
  if (!plain_folder_attributes(info.dwFileAttributes)) return not_a_folder_error(folder);

  const std::u16string sddl = windows::to_wide(kProtectedFolderSddl);
  const std::wstring sddl_text(sddl.begin(), sddl.end());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl_text.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
    return Error("building the folder's descriptor", system_error(::GetLastError()));
  BOOL has_dacl = FALSE, dacl_defaulted = FALSE, owner_defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  Status out;
  if (!::GetSecurityDescriptorDacl(descriptor, &has_dacl, &dacl, &dacl_defaulted) || !has_dacl || !dacl ||
      !::GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) || !owner) {
    out = set_rights_error(folder, 0xFFFFFFFFu);
  } else {
    const DWORD code =
        ::SetSecurityInfo(held.h, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          owner, nullptr, dacl, nullptr);
    if (code != ERROR_SUCCESS) out = set_rights_error(folder, code);
  }
  ::LocalFree(descriptor);
  return out;
}

Result<std::optional<Path>> protected_updates_folder() {
  return protected_updates_folder(FolderSystem{
      [] { return token_elevated(); },
      [] { return program_data_folder(); },
      [](const Path& p) { return secure_updates_folder(p); },
  });
}

}  // namespace sk::platform
