#include "core/account/sync/sign_out.h"

#include "core/account/sign_in/auth.h"
#include "core/account/sync/firestore.h"
#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/net/ids.h"

namespace sk::account {
namespace {

constexpr std::string_view kTarget = "skerrivale_core::account";

// The session's ID token and uid, renewed under the session lock.
asio::awaitable<Result<std::pair<std::string, std::string>>> token_for(AccountState& a, SessionSlot& slot) {
  Result<std::string> token = co_await renew_account_session(a, slot);
  if (!token) co_return token.error();
  co_return std::pair{std::move(*token), slot.session->uid};
}

}  // namespace

asio::awaitable<bool> sign_out_account(std::string device_id, AccountHandle account) {
  AccountState& a = *account;
  SessionSlot taken;
  {
    auto guard = co_await a.session.lock();
    taken = std::exchange(a.slot, SessionSlot{});
  }
  bool removal_failed = false;
  if (taken.session) {
    // The session is on its way out: a token the service rotates is never written back.
    Result<std::string> token = co_await renew_account_session(a, taken, /*save_rotated=*/false);
    Result<std::string> path = firestore::document_path({"users", taken.session->uid, "devices", device_id});
    if (!token) {
      log::warn(kTarget, "could not remove this computer from the account: {}", token.error().to_string());
      removal_failed = true;
    } else if (!path) {
      log::warn(kTarget, "could not remove this computer from the account: {}", path.error().to_string());
      removal_failed = true;
    } else if (auto gone = co_await firestore_delete(a.store, *path, *token); !gone) {
      log::warn(kTarget, "could not remove this computer from the account: {}", gone.error().display());
      removal_failed = true;
    }
  }
  taken = SessionSlot{};
  // A sign-in that finished meanwhile keeps its file and its status: the lock it saves
  // and publishes under is held here until this sign-out has ended.
  auto guard = co_await a.session.lock();
  if (a.slot.session) {
    log::info(kTarget, "signed out of the account; a sign-in that finished meanwhile stays");
    co_return false;
  }
  if (a.config_dir) remove_account_session(*a.config_dir);
  {
    std::lock_guard lock(a.status_mu);
    a.status.state = SignInState::SignedOut;
    a.status.who.clear();
    a.status.uid.clear();
    a.status.devices = 0;
    a.status.synced.reset();
    if (removal_failed) a.status.error = std::string(kStillListedNotice);
    else a.status.error.reset();
  }
  log::info(kTarget, "signed out of the account");
  co_return true;
}

asio::awaitable<Status> remove_from_account(std::string id, AccountHandle account) {
  AccountState& a = *account;
  Result<std::pair<std::string, std::string>> token = Error("no account is signed in");
  {
    auto guard = co_await a.session.lock();
    if (a.slot.session) token = co_await token_for(a, a.slot);
  }
  if (!token) co_return token.error();
  const auto& [id_token, uid] = *token;
  const Error off("could not take that computer off your account");

  auto mark = firestore::document_path({"users", uid, "revoked", id});
  if (!mark) co_return Error(off.message(), mark.error());
  auto marked = co_await firestore_commit(a.store, *mark, "revoked_at", id_token);
  if (!marked) {
    log::warn(kTarget, "could not mark {} as taken off for good: {}", identity::short_id(id), marked.error().display());
    // Without the mark the computer would write its document again at its next check-in
    // and be listed once more, so its document stays until the mark can be written.
    co_return Error(off.message(), marked.error().to_error());
  }
  auto device = firestore::document_path({"users", uid, "devices", id});
  if (!device) co_return Error(off.message(), device.error());
  if (auto gone = co_await firestore_delete(a.store, *device, id_token); !gone) {
    co_return Error(off.message(), gone.error().to_error());
  }
  {
    auto guard = co_await a.session.lock();
    if (a.slot.session && a.slot.revoked) {
      if (auto canonical = net::canonical_computer_id(id)) a.slot.revoked->ids.insert(std::move(*canonical));
    }
  }
  co_return Status{};
}

}  // namespace sk::account
