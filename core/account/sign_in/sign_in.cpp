#include "core/account/sign_in/sign_in.h"

#include "core/account/sign_in/auth.h"
#include "core/account/sign_in/browser.h"
#include "core/base/log.h"

namespace sk::account {
namespace {

constexpr std::string_view kTarget = "skerrivale::runtime::account_sync";

asio::awaitable<Result<SignedIn>> sign_in_steps(AccountState& account, SignInHooks& hooks) {
  GoogleSignIn google{account.client, account.settings, account.urls.google_auth, account.urls.google_token,
                      account.clock, hooks.open_page ? hooks.open_page : open_sign_in_page};
  auto browsing = google_loopback_sign_in(std::move(google));
  Result<GoogleIdentity> identity = co_await std::move(browsing);
  if (!identity) co_return std::move(identity).error();
  auto exchanging = auth::sign_in_with_idp(account, std::move(*identity));
  co_return co_await std::move(exchanging);
}

}  // namespace

asio::awaitable<void> firebase_sign_in(AccountHandle account, SignInHooks hooks) {
  AccountState& a = *account;
  std::optional<Error> failed;
  if (auto missing = missing_firebase_settings(a.settings); !missing.empty()) {
    failed = Error::format("this build has no Firebase project in it (set {})", fmt::join(missing, ", "));
  } else {
    {
      std::lock_guard lock(a.status_mu);
      a.status.state = SignInState::SigningIn;
      a.status.error.reset();
    }
    auto steps = sign_in_steps(a, hooks);
    Result<SignedIn> done = co_await std::move(steps);
    if (done) {
      const std::string label = session_label(done->session);
      const std::string uid = done->session.uid;
      {
        // File, slot and status change under the session lock, so that a sign-out ending
        // meanwhile either comes first or sees this session and leaves all three alone.
        auto guard = co_await a.session.lock();
        if (a.config_dir) {
          if (Status saved = save_account_session(done->session, *a.config_dir); !saved) {
            log::warn("skerrivale_core::account", "could not remember the sign-in: {}", saved.error().to_string());
          }
        }
        a.slot = SessionSlot{std::move(done->session), std::move(done->token)};
        std::lock_guard lock(a.status_mu);
        a.status.state = SignInState::SignedIn;
        a.status.who = label;
        a.status.uid = uid;
        a.status.error.reset();
        a.status.synced.reset();
      }
      log::info("skerrivale_core::account", "signed in to the account as {}", label);
      if (hooks.check_in_now) hooks.check_in_now();
    } else {
      failed = done.error();  // masked where the outside words came in
      std::lock_guard lock(a.status_mu);
      a.status.state = SignInState::SignedOut;
      a.status.who.clear();
      a.status.uid.clear();
      a.status.devices = 0;
      a.status.error = failed->to_string();
    }
  }
  if (failed) log::warn(kTarget, "sign-in failed: {}", failed->to_string());
  if (hooks.view_changed) hooks.view_changed();
}

}  // namespace sk::account
