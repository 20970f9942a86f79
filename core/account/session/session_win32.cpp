// The session key file's system steps on Win32: the user's SID in place of the
// uid, and the key's access list in place of its mode bits.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <sodium.h>

#include <optional>
#include <vector>

#include "core/account/session/session_files.h"
#include "core/config/files/files.h"
#include "core/sys/user_win32.h"

namespace sk::account::detail {

namespace {

// The token's user, and the owner it gives the files it makes (the user, or the
// Administrators group for an elevated copy).
struct TokenSids {
  std::optional<windows::TokenUser> user;
  std::vector<unsigned char> owner;
  bool read() {
    auto u = windows::token_user_of_process(GetCurrentProcess());
    if (!u) return false;
    user = std::move(*u);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenOwner, nullptr, 0, &size);
    owner.resize(size);
    const bool ok = size > 0 && GetTokenInformation(token, TokenOwner, owner.data(), size, &size);
    CloseHandle(token);
    return ok;
  }
  PSID user_sid() const { return static_cast<PSID>(user->sid()); }
  PSID owner_sid() const { return reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner; }
};

// Owned by this user, and an access list that lets nobody else in but the system.
bool private_to_user(HANDLE file, const TokenSids& sids) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  // No list at all lets everyone in.
  bool ok = owner && dacl && (EqualSid(owner, sids.user_sid()) || EqualSid(owner, sids.owner_sid()));
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      ok = false;
      break;
    }
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ok = false;
      break;
    }
    // The system itself reads every file anyway, as root does on POSIX.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    ok = EqualSid(sid, sids.user_sid()) || IsWellKnownSid(sid, WinLocalSystemSid);
  }
  LocalFree(sd);
  return ok;
}

}  // namespace

std::string user_binding() {
  TokenSids sids;
  if (!sids.read()) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sids.user_sid(), &text) || !text) return {};
  std::string out = fsutil::utf8_of_wide(text, /*lossy=*/true).value_or(std::string());
  LocalFree(text);
  return out;
}

std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t size) {
  // Not through a reparse point: a link in the key's place is no key.
  fsutil::Fd file(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  const std::uint64_t length = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (length != size) return std::nullopt;
  TokenSids sids;
  if (!sids.read() || !private_to_user(file.get(), sids)) return std::nullopt;
  std::string buf(size + 1, '\0');
  DWORD n = 0;
  if (!::ReadFile(file.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr) || n != size) {
    sodium_memzero(buf.data(), buf.size());
    return std::nullopt;
  }
  buf.resize(size);
  return buf;
}

bool name_present(const std::filesystem::path& path) {
  // A link's attributes are its own.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::error_code put_in_place(const std::filesystem::path& tmp, const std::filesystem::path& target, bool replace) {
  std::error_code code;
  if (replace) {
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      code = fsutil::last_errno();
  } else {
    code = fsutil::place_exclusively(tmp, target);
  }
  if (code) DeleteFileW(tmp.c_str());
  return code;
}

std::error_code rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fsutil::last_errno();
  return {};
}

std::error_code remove_name(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str())) return {};
  return fsutil::last_errno();
}

}  // namespace sk::account::detail
