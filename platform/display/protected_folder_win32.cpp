// Whether the driver's folder is one only administrators can change: the
// certificate in it goes into the machine's "Root" store.

#include "platform/display/setup.h"
#include "platform/display/folder_rights.h"

// Before windows.h: it brings Asio, which wants winsock2.h first.
#include "platform/windows/base/helpers.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "core/sys/wide.h"

namespace sk::display {
namespace {

// Frees both the SID string and the security descriptor used below, since Windows hands out each
// of them with LocalAlloc.
struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};
using LocalPtr = std::unique_ptr<void, LocalFreer>;

// A null or invalid SID, or a failed conversion, comes back as an empty string, so a caller sees a
// SID without text and not an error.
std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text)) return {};
  LocalPtr owned(text);
  return windows::from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(text), std::wcslen(text)));
}

std::string utf8(const std::wstring& w) {
  return windows::from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring program_files() {
  PWSTR p = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, KF_FLAG_DONT_VERIFY, nullptr, &p)) && p) out = p;
  // The shell asks for this release whether or not the lookup succeeded; a null pointer is
  // accepted.
  CoTaskMemFree(p);
  while (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

std::wstring full_path(const std::filesystem::path& p) {
  // With no buffer the call answers the length including the final null, while the filling call
  // answers it without: for C:\a that is 5, then 4. So got >= n means the path no longer fitted
  // and out is not usable.
  const DWORD n = GetFullPathNameW(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {};
  std::wstring out(n, L'\0');
  const DWORD got = GetFullPathNameW(p.c_str(), n, out.data(), nullptr);
  if (got == 0 || got >= n) return {};
  out.resize(got);
  while (out.size() > 3 && out.back() == L'\\') out.pop_back();
  return out;
}

// Owned by the system, the administrators or TrustedInstaller, and no right to
// change it for Users or Authenticated Users.
bool protected_entry(const std::wstring& path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  // owner and dacl point into this one block, so it has to stay alive until the last sid_text call
  // below.
  LocalPtr sd_owned(sd);
  if (!dacl) return false;  // no DACL lets everyone do everything
  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    // An entry that cannot be read counts against the folder, because a right might be hidden in
    // it.
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    AccessEntry e;
    // Such an entry grants nothing on this object itself and only passes down to children.
    e.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_DENIED_ACE_TYPE: {
        // Both share this layout.
        const auto* body = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        e.kind = header->AceType == ACCESS_DENIED_ACE_TYPE ? AccessEntry::Kind::Denied : AccessEntry::Kind::Allowed;
        e.mask = body->Mask;
        e.sid = sid_text(PSID(const_cast<DWORD*>(&body->SidStart)));
        break;
      }
      // Object entries place the SID elsewhere, so for this group only the kind is recorded, with
      // no mask or SID read.
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        e.kind = AccessEntry::Kind::OtherDenied;
        break;
      default:
        e.kind = AccessEntry::Kind::Other;
        break;
    }
    entries.push_back(std::move(e));
  }
  return administrators_only(sid_text(owner), entries);
}

}  // namespace

// Every failure to resolve a path or read its rights gives a path back, so nullopt means that each
// step was read and passed.
std::optional<std::filesystem::path> first_unprotected(const std::filesystem::path& folder,
                                                       const std::filesystem::path& file) {
  const std::wstring full = full_path(folder);
  const std::wstring root = program_files();
  if (full.empty() || root.empty() || !windows::under_program_files(utf8(full), std::vector<std::string>{utf8(root)}))
    return folder;
  // From the Program Files folder down to the driver's folder, then the file.
  std::wstring at = root;
  if (!protected_entry(at)) return std::filesystem::path(at);
  // Relies on the check above having placed full below root: the one extra character skipped is
  // the separator.
  std::wstring rest = full.substr(root.size() + 1);
  // Each level is tested because whoever can change a parent can replace what lies under it. With
  // rest "a\b" the loop tests root\a, then root\a\b.
  while (!rest.empty()) {
    const auto cut = rest.find(L'\\');
    at += L'\\';
    at += rest.substr(0, cut);
    rest = cut == std::wstring::npos ? std::wstring() : rest.substr(cut + 1);
    if (!protected_entry(at)) return std::filesystem::path(at);
  }
  // An empty file limits the check to the folder chain, as removal in setup.cpp does.
  if (!file.empty()) {
    const std::wstring f = full_path(file);
    if (f.empty() || !protected_entry(f)) return file;
  }
  return std::nullopt;
}

}  // namespace sk::display
