#pragma once
// One check-in: the session renewed, one account sync run, and its outcome turned into the
// account's state. What changes the running program is handed back for the runtime to apply.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/account/account.h"
#include "core/account/sync/sync.h"
#include "core/config/config.h"

namespace sk::account {

inline constexpr std::string_view kSessionExpired = "signed out: the account session expired";
inline constexpr std::string_view kTakenOffText =
    "signed out: this computer was taken off the account, and cannot rejoin it";

// Every way through leaves the account status as it should be; a synced result is given
// back to be applied. Takes the session lock itself.
asio::awaitable<std::optional<SyncResult>> account_checkin(AccountHandle account, std::string device_id,
                                                           SyncInput input);

// The account's computers as trust entries, in their order.
std::vector<std::pair<std::string, Paired>> account_trust_entries(const std::vector<AccountDevice>& devices);
// Computer id to program version, for those that gave one.
std::map<std::string, std::string> collect_account_versions(const std::vector<AccountDevice>& devices);

}  // namespace sk::account
