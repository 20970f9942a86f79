#pragma once
// The sign-in task: Google in the browser, the identity exchanged for an account session,
// the session kept in the file and the account object, the outcome in the status.

#include <functional>
#include <string>

#include <asio/awaitable.hpp>

#include "core/account/account.h"

namespace sk::account {

struct SignInHooks {
  // Opens the authorisation page; open_sign_in_page when null.
  std::function<void(const std::string& url)> open_page;
  // After a sign-in succeeded: ask for a check-in at once.
  std::function<void()> check_in_now;
  // On every way out: the window is to take a new view.
  std::function<void()> view_changed;
};

asio::awaitable<void> firebase_sign_in(AccountHandle account, SignInHooks hooks);

}  // namespace sk::account
