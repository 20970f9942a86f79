#pragma once
// The identity service's session: a Google identity exchanged for an account session
// (signInWithIdp), and the ID token renewed from the refresh token (the token service).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/account/account.h"
#include "core/account/mask.h"
#include "core/account/sign_in/oauth.h"
#include "core/base/error.h"
#include "core/json/value.h"

namespace sk::account {

inline constexpr std::uint64_t kDefaultLifetime = 3600;
// A cached token with this much left or less is renewed.
inline constexpr std::uint64_t kRenewWithin = 300;

struct SignedIn {
  AccountSession session;
  AccountToken token;
};

// The ID token for a request: the cached one when more than 300 s of it are left, else a
// renewed one. The caller holds the session lock over `slot`, which holds a session. A
// refresh token the service hands back in place of the old one is saved to the session
// file, unless `save_rotated` is false: a session already taken out for a sign-out.
asio::awaitable<Result<std::string>> renew_account_session(AccountState& account, SessionSlot& slot,
                                                           bool save_rotated = true);

namespace auth {

asio::awaitable<Result<SignedIn>> sign_in_with_idp(AccountState& account, GoogleIdentity identity);

// The JSON reply of a 2xx answer, or the error the identity service's texts call for.
// `mask`: the secrets in hand, hidden in whatever the service or the transport says.
asio::awaitable<Result<json::Value>> post_identity_request(const HttpClient& client, std::string url,
                                                           std::string json_body, SecretMask mask = {});

std::string sign_in_with_idp_body(std::string_view post_body, std::string_view redirect_uri);

std::optional<std::string> reply_string(const json::Value& reply, std::string_view name);
// Whole seconds from a text of digits (an optional "+") or a non-negative integer; else 3600.
std::uint64_t reply_seconds(const json::Value& reply, std::string_view name);

bool is_signed_out_error(const Error& error);
bool is_client_id_error(const Error& error);

}  // namespace auth
}  // namespace sk::account
