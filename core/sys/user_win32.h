#pragma once
// This process's account on Windows: the user a process's token names, and an access
// list that lets that user alone in, for what must stay private to it.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/sys/handle_win32.h"

namespace sk::windows {

// A process token's TOKEN_USER block, in an 8-byte aligned buffer it owns; the
// SID points into it.
class TokenUser {
 public:
  explicit TokenUser(std::vector<std::uint64_t> block) : block_(std::move(block)) {}
  void* sid() const;

 private:
  std::vector<std::uint64_t> block_;
};

// The account of a process: its pseudo handle, or one opened for limited query.
// Errors: "opening its token", "reading its token's user".
Result<TokenUser> token_user_of_process(NativeHandle process);
// The same from a token opened for query. Error: "reading its token's user".
Result<TokenUser> token_user_of_token(NativeHandle token);

// A protected access list with one entry, the current user's full access, in security
// attributes to create a file or a folder with and as a list to set on one already
// there. `handed_down`: the entry is inherited by what a folder holds (files and
// folders alike); otherwise it is the object's own.
class OwnerOnlyAccess {
 public:
  explicit OwnerOnlyAccess(bool handed_down);
  ~OwnerOnlyAccess();
  OwnerOnlyAccess(const OwnerOnlyAccess&) = delete;
  OwnerOnlyAccess& operator=(const OwnerOnlyAccess&) = delete;

  // Reads the user and builds the list; false (GetLastError says why) when either fails.
  bool make();
  void* attributes();  // SECURITY_ATTRIBUTES*
  void* acl();         // ACL*

 private:
  struct Parts;
  bool handed_down_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sk::windows
