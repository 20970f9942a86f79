#include "core/account/sync/checkin.h"

#include "core/account/sign_in/auth.h"
#include "core/account/sync/sign_out.h"
#include "core/base/log.h"
#include "core/base/text.h"

namespace sk::account {
namespace {

constexpr std::string_view kTarget = "skerrivale_core::account";
constexpr std::string_view kCheckinTarget = "skerrivale_core::account::checkin";

void set_error(AccountState& a, std::string text) {
  std::lock_guard lock(a.status_mu);
  a.status.error = std::move(text);
}

}  // namespace

asio::awaitable<std::optional<SyncResult>> account_checkin(AccountHandle account, std::string device_id,
                                                           SyncInput input) {
  AccountState& a = *account;
  std::optional<Error> failed;
  enum class Then { Nothing, SignOutExpired, SignOutTakenOff } then = Then::Nothing;
  std::optional<SyncResult> synced;
  {
    auto guard = co_await a.session.lock();
    if (!a.slot.session) co_return std::nullopt;
    Result<std::string> token = co_await renew_account_session(a, a.slot);
    if (!token) {
      failed = token.error();
      if (auth::is_signed_out_error(*failed)) then = Then::SignOutExpired;
      else set_error(a, failed->to_string());
    } else {
      std::string uid = a.slot.session->uid;
      SyncOutcome out = co_await sync_account(a, std::move(input), std::move(*token), std::move(uid), a.slot.revoked);
      switch (out.kind) {
        case SyncOutcome::Kind::TakenOff:
          log::warn(kTarget, "this computer was taken off the account; signing out");
          then = Then::SignOutTakenOff;
          break;
        case SyncOutcome::Kind::Failed: {
          failed = std::move(out.error);
          const std::string text = failed->to_string();
          // The store no longer takes the cached ID token: the next renewal asks for a new one.
          if (text.find("the sign-in was not accepted") != std::string::npos) a.slot.token.reset();
          set_error(a, text);
          break;
        }
        case SyncOutcome::Kind::Synced: {
          std::lock_guard lock(a.status_mu);
          a.status.devices = out.result.devices.size() + 1;
          a.status.synced = a.clock->now();
          a.status.error.reset();
          synced = std::move(out.result);
          break;
        }
      }
    }
  }
  if (then != Then::Nothing) {
    // A sign-in that finished meanwhile is not told of the old session's end.
    const bool signed_out = co_await sign_out_account(device_id, account);
    if (signed_out) set_error(a, std::string(then == Then::SignOutExpired ? kSessionExpired : kTakenOffText));
  }
  if (failed) log::warn(kCheckinTarget, "account sync failed: {}", failed->to_string());
  co_return synced;
}

std::vector<std::pair<std::string, Paired>> account_trust_entries(const std::vector<AccountDevice>& devices) {
  std::vector<std::pair<std::string, Paired>> out;
  out.reserve(devices.size());
  for (const AccountDevice& d : devices) {
    Paired p;
    if (!text::trim_white_space(d.name).empty()) p.name = d.name;
    else if (d.platform && !text::trim_white_space(*d.platform).empty()) p.name = *d.platform;
    else p.name = std::string(os_text(d.os));
    p.relay = d.relay;
    p.via_account = true;
    out.emplace_back(d.id, std::move(p));
  }
  return out;
}

std::map<std::string, std::string> collect_account_versions(const std::vector<AccountDevice>& devices) {
  std::map<std::string, std::string> out;
  for (const AccountDevice& d : devices) {
    if (!text::trim_white_space(d.app_version).empty()) out[d.id] = d.app_version;
  }
  return out;
}

}  // namespace sk::account
