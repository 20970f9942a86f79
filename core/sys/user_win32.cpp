/*
 * Reads the user's SID from a process token and builds a one-entry access list around it.
 * token_user_of_process opens the token and leaves the reading to token_user_of_token.
 * OwnerOnlyAccess::make() must have returned true before attributes() or acl() is used.
 */
#include "core/sys/user_win32.h"

#include <windows.h>

namespace sk::windows {

void* TokenUser::sid() const { return reinterpret_cast<const TOKEN_USER*>(block_.data())->User.Sid; }

Result<TokenUser> token_user_of_process(NativeHandle process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return last_win32_error().wrap("opening its token");
  OwnedHandle held(token);
  return token_user_of_token(token);
}

Result<TokenUser> token_user_of_token(NativeHandle token) {
  DWORD size = 0;
  (void)::GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);  // only the size is wanted
  // Rounded up to whole 8-byte words: 44 bytes need (44 + 7) / 8 = 6 words.
  std::vector<std::uint64_t> block((size + 7) / 8);
  if (!::GetTokenInformation(token, ::TokenUser, block.data(), static_cast<DWORD>(block.size() * 8), &size)) {
    return last_win32_error().wrap("reading its token's user");
  }
  return TokenUser(std::move(block));
}

// Once built, sa points to sd and sd into acl's buffer, so the three must live together and stay
// in place.
struct OwnerOnlyAccess::Parts {
  std::vector<unsigned char> acl;
  SECURITY_DESCRIPTOR sd{};
  SECURITY_ATTRIBUTES sa{};
};

OwnerOnlyAccess::OwnerOnlyAccess(bool handed_down) : handed_down_(handed_down), parts_(std::make_unique<Parts>()) {}
OwnerOnlyAccess::~OwnerOnlyAccess() = default;

bool OwnerOnlyAccess::make() {
  auto user = token_user_of_process(::GetCurrentProcess());
  if (!user) return false;
  const PSID sid = static_cast<PSID>(user->sid());
  Parts& p = *parts_;
  // The entry's struct already counts the SID's first four bytes, so this is slightly more than
  // needed.
  p.acl.assign(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid), 0);
  auto* acl = reinterpret_cast<ACL*>(p.acl.data());
  const DWORD inherit = handed_down_ ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  if (!::InitializeAcl(acl, static_cast<DWORD>(p.acl.size()), ACL_REVISION)) return false;
  if (!::AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, sid)) return false;
  if (!::InitializeSecurityDescriptor(&p.sd, SECURITY_DESCRIPTOR_REVISION)) return false;
  if (!::SetSecurityDescriptorDacl(&p.sd, TRUE, acl, FALSE)) return false;
  // Protected: the folder's wider list is not inherited.
  if (!::SetSecurityDescriptorControl(&p.sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) return false;
  p.sa.nLength = sizeof p.sa;
  p.sa.lpSecurityDescriptor = &p.sd;
  // This concerns child processes inheriting the handle; handed_down_ governs inheritance of the
  // entry.
  p.sa.bInheritHandle = FALSE;
  return true;
}

void* OwnerOnlyAccess::attributes() { return &parts_->sa; }
void* OwnerOnlyAccess::acl() { return parts_->acl.data(); }

}  // namespace sk::windows
