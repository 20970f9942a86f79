#pragma once
// The account object: one per runtime, shared by every task that works on the account.
//
// Lock order: `session` (asynchronous, may be held across requests) before `status`
// (held only for short changes); never the session lock while holding the status lock.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/account/http.h"
#include "core/account/session/session.h"
#include "core/account/settings.h"
#include "core/base/clock.h"
#include "core/kit/semaphore.h"

namespace sk::account {

enum class SignInState : std::uint8_t { Unconfigured, SignedOut, SigningIn, SignedIn };

struct AccountStatus {
  std::string who;
  std::vector<std::string> missing;
  std::string uid;
  std::optional<std::string> error;
  std::optional<Instant> synced;
  std::uint64_t devices = 0;
  SignInState state = SignInState::SignedOut;
};

// The cached ID token of the signed-in session.
struct AccountToken {
  std::string id_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // system time, ms since 1970
};

// The computers known to be taken off the account, and when the account is to be asked
// again. Never written to the session file; while it exists its set only grows.
struct RevokedCache {
  std::set<std::string> ids;  // canonical computer ids
  Instant next_reading{};
};

// What the session lock guards.
struct SessionSlot {
  std::optional<AccountSession> session;
  std::optional<AccountToken> token;
  std::optional<RevokedCache> revoked;  // none after every sign-in
};

// The handle of the cloud document store.
struct DocumentStore {
  std::string documents_url;   // "<base>/projects/<id>/databases/(default)/documents"
  std::string documents_name;  // "projects/<id>/databases/(default)/documents"
  HttpClientHandle client;
};

namespace firestore {
DocumentStore new_document_store(HttpClientHandle client, std::string_view project_id,
                                 std::string_view documents_base);
}  // namespace firestore

// "email", else "name", else "Signed in".
std::string session_label(const AccountSession& session);

struct AccountState {
  FirebaseSettings settings;
  ServiceUrls urls;
  DocumentStore store;
  std::optional<std::filesystem::path> config_dir;
  HttpClientHandle client;
  Clock* clock = &system_clock();

  // Guards `slot`; see the lock order above.
  kit::AsyncMutex session;
  SessionSlot slot;

  mutable std::mutex status_mu;
  AccountStatus status;  // guarded by status_mu

  // Check-in bookkeeping.
  std::mutex checkin_mu;
  std::optional<Instant> last_check_in;  // guarded by checkin_mu
  bool checking_in = false;              // guarded by checkin_mu

  AccountStatus copy_status() const {
    std::lock_guard lock(status_mu);
    return status;
  }
};

using AccountHandle = std::shared_ptr<AccountState>;

// What open_account takes from the build and the environment; tests give their own.
struct AccountOptions {
  FirebaseSettings settings = firebase_defaults();
  ServiceUrls urls = service_urls();
  HttpClientHandle client;  // account_http_client() when null
  Clock* clock = &system_clock();
};

AccountHandle open_account(const std::optional<std::filesystem::path>& config_dir);
AccountHandle open_account(const std::optional<std::filesystem::path>& config_dir, AccountOptions options);

}  // namespace sk::account
