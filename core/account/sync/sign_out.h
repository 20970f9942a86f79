#pragma once
// Taking computers off the account: this one (a sign-out) or another one (a removal that
// marks it for good, so that it signs itself out at its own next check-in).

#include <string>

#include <asio/awaitable.hpp>

#include "core/account/account.h"
#include "core/base/error.h"

namespace sk::account {

inline constexpr std::string_view kStillListedNotice =
    "Signed out, but this computer is still on the account's list: take it off from another computer, or sign in "
    "again and out while online.";

// Ends signed out, and true, unless a sign-in finished while it ran: that session, its
// file and its status are left as they are, and false. What failed only shapes the
// notice and the log.
asio::awaitable<bool> sign_out_account(std::string device_id, AccountHandle account);

// Marks the computer as taken off for good, then deletes its device document. The mark must
// be written first: a computer without it writes its document again at its next check-in.
asio::awaitable<Status> remove_from_account(std::string id, AccountHandle account);

}  // namespace sk::account
