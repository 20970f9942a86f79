/*
 * Trades a Google identity for an account session and keeps that session's ID token fresh. Both
 * paths post to a service with the secrets in hand masked out of outside error texts, read the
 * JSON reply through the same helpers, and turn the stated lifetime into an absolute expiry on the
 * account's clock. Sign-in returns a new session and token, while renewal updates the caller's
 * slot in place. Callers tell some failures apart by error wording, so the message texts here are
 * part of the contract.
 */
#include "core/account/sign_in/auth.h"

#include <array>
#include <charconv>
#include <limits>

#include "core/account/mask.h"
#include "core/base/log.h"
#include "core/json/writer.h"
#include "core/util/text.h"

namespace sk::account {
namespace {

constexpr std::string_view kTarget = "skerrivale_core::account";
constexpr std::string_view kAuthTarget = "skerrivale_core::account::auth";

// Turns a lifetime into a point in time without overflow. With the clock at 5000 ms, 60 s gives
// 65000; a lifetime too large to add gives the maximum instead of wrapping round to the past.
std::uint64_t expiry_ms(const Clock& clock, std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t now = clock.system_ms();
  if (seconds > (kMax - now) / 1000) return kMax;  // far enough never to come
  return now + seconds * 1000;
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

}  // namespace

namespace auth {

// A missing member, one that is not a string and an empty string all give nothing, so callers need
// one check only.
std::optional<std::string> reply_string(const json::Value& reply, std::string_view name) {
  const json::Value* v = reply.find(name);
  const std::string* s = v ? v->if_string() : nullptr;
  if (!s || s->empty()) return std::nullopt;
  return *s;
}

std::uint64_t reply_seconds(const json::Value& reply, std::string_view name) {
  const json::Value* v = reply.find(name);
  if (!v) return kDefaultLifetime;
  if (const std::uint64_t* n = v->if_unsigned()) return *n;
  const std::string* s = v->if_string();
  if (!s) return kDefaultLifetime;
  std::string_view digits = *s;
  // Only one plus is dropped: "+60" reads as 60, but "++5" still starts with a plus and falls back
  // to 3600.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return kDefaultLifetime;
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The first test catches numbers above 64 bits, the second catches trailing text such as "6x".
  if (ec != std::errc() || end != digits.data() + digits.size()) return kDefaultLifetime;
  return out;
}

// Relies on the exact words renew_account_session uses, so change both together. Only the
// outermost message is read: wrapping the error hides it from this test.
bool is_signed_out_error(const Error& error) {
  return error.message().starts_with("the account is no longer signed in");
}

// Case matters, and a match anywhere in the outermost message is enough.
bool is_client_id_error(const Error& error) {
  for (std::string_view needle : {"INVALID_IDP_RESPONSE", "INVALID_ID_TOKEN", "audience", "AUDIENCE", "CLIENT_ID"}) {
    if (error.message().find(needle) != std::string::npos) return true;
  }
  return false;
}

std::string sign_in_with_idp_body(std::string_view post_body, std::string_view redirect_uri) {
  std::string out = "{\"postBody\":";
  json::append_quoted(out, post_body);
  out += ",\"requestUri\":";
  json::append_quoted(out, redirect_uri);
  out += ",\"returnIdpCredential\":true,\"returnSecureToken\":true}";
  return out;
}

// The strings and the mask are taken by value, so the coroutine owns them while it is suspended.
// The client is a reference and must outlive the request.
asio::awaitable<Result<json::Value>> post_identity_request(const HttpClient& client, std::string url,
                                                           std::string json_body, SecretMask mask) {
  HttpRequest rq{.method = "POST", .url = std::move(url), .body = std::move(json_body), .carries_secret = true};
  rq.headers.push_back({"Content-Type", "application/json"});
  auto sending = client.async_send(std::move(rq));
  Result<HttpResponse> reply = co_await std::move(sending);
  if (!reply) co_return mask.apply(reply.error()).wrap("could not reach Firebase");
  // This error is left unwrapped so that is_client_id_error can read the service's own text.
  if (!is_2xx(reply->status)) co_return Error(mask.apply(service_error_text(reply->body, reply->status)));
  auto tree = json::parse<json::Value>(reply->body);
  if (!tree) co_return mask.apply(tree.error()).wrap("Firebase sent an unreadable reply");
  co_return std::move(*tree);
}

asio::awaitable<Result<SignedIn>> sign_in_with_idp(AccountState& account, GoogleIdentity identity) {
  // The service may repeat a token in its refusal, so every secret sent or held here is added
  // before the first request.
  SecretMask mask{identity.id_token, account.settings.client_secret};
  if (identity.access_token) mask.add(*identity.access_token);
  const std::string url = account.urls.identity + "/accounts:signInWithIdp?key=" + account.settings.api_key;
  auto post = [&](std::string_view kind, std::string_view token) {
    const std::string post_body = fmt::format("{}={}&providerId={}", kind, token, kGoogleProviderId);
    return post_identity_request(*account.client, url, sign_in_with_idp_body(post_body, identity.redirect_uri), mask);
  };

  auto first = post("id_token", identity.id_token);
  Result<json::Value> reply = co_await std::move(first);
  // At most one retry, and only for a refusal that is about the client id. A transport failure is
  // wrapped as "could not reach Firebase", so its inner text cannot trigger it.
  if (!reply && identity.access_token && is_client_id_error(reply.error())) {
    log::info(kAuthTarget, "Firebase did not recognise the desktop client id ({}); using the access token instead",
              reply.error().message());
    auto second = post("access_token", *identity.access_token);
    reply = co_await std::move(second);
  }
  if (!reply) co_return std::move(reply).error().wrap("Firebase would not accept the Google sign-in");

  const json::Value& r = *reply;
  // The first required member found missing names the error. The email, name and photo are
  // optional and become empty strings.
  auto uid = reply_string(r, "localId");
  if (!uid) co_return Error("Firebase did not return an account id");
  auto refresh = reply_string(r, "refreshToken");
  if (!refresh) co_return Error("Firebase did not return a refresh token");
  auto id_token = reply_string(r, "idToken");
  if (!id_token) co_return Error("Firebase did not return an ID token");
  const std::uint64_t lifetime = reply_seconds(r, "expiresIn");
  SignedIn out;
  out.session = {*uid, reply_string(r, "email").value_or(""), reply_string(r, "displayName").value_or(""),
                 reply_string(r, "photoUrl").value_or(""), *refresh};
  out.token = {*id_token, *refresh, expiry_ms(*account.clock, lifetime)};
  co_return out;
}

}  // namespace auth

// Failures return before the slot is touched, so a refused or unreadable renewal leaves the
// session and any cached token as they were.
asio::awaitable<Result<std::string>> renew_account_session(AccountState& account, SessionSlot& slot,
                                                           bool save_rotated) {
  if (!slot.session) co_return Error("waiting for the app to renew the account session");
  AccountSession& session = *slot.session;
  if (slot.token) {
    const std::uint64_t now = account.clock->system_ms();
    // An expired token counts as 0 ms left; a plain unsigned subtraction would wrap to a huge
    // remainder and keep it in use.
    const std::uint64_t left_ms = slot.token->expires_at > now ? slot.token->expires_at - now : 0;
    // With 301 s left the cached token is returned; with exactly 300 s it is renewed.
    if (left_ms > kRenewWithin * 1000) co_return slot.token->id_token;
  }
  // Checked after the cache, so a session without a refresh token can still use a cached token
  // that has enough time left.
  if (session.refresh_token.empty()) co_return Error("waiting for the app to renew the account session");

  SecretMask mask{session.refresh_token, account.settings.client_secret};
  if (slot.token) mask.add(slot.token->id_token);
  // The form body needs encoding: "refresh/1+" is sent as "refresh%2F1%2B", since a bare plus
  // would be read as a space.
  HttpRequest rq{.method = "POST",
                 .url = account.urls.token + "?key=" + account.settings.api_key,
                 .body = "grant_type=refresh_token&refresh_token=" + util::percent_encode(session.refresh_token),
                 .carries_secret = true};
  rq.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  auto sending = account.client->async_send(std::move(rq));
  Result<HttpResponse> reply = co_await std::move(sending);
  // Only what came from outside is masked: our own words stay whole.
  if (!reply) co_return mask.apply(reply.error()).wrap("could not reach Firebase to renew the sign-in");
  if (!is_2xx(reply->status)) {
    const std::string text = mask.apply(service_error_text(reply->body, reply->status));
    for (std::string_view code : {"INVALID_REFRESH_TOKEN", "USER_NOT_FOUND", "TOKEN_EXPIRED", "USER_DISABLED"}) {
      // The whole text must equal the code. "INVALID_REFRESH_TOKEN : more" gets the general error
      // below and does not count as signed out.
      if (text == code) co_return Error::format("the account is no longer signed in ({})", text);
    }
    co_return Error::format("Firebase would not renew the sign-in: {}", text);
  }
  auto tree = json::parse<json::Value>(reply->body);
  if (!tree) co_return mask.apply(tree.error()).wrap("Firebase sent an unreadable reply");
  auto id_token = auth::reply_string(*tree, "id_token");
  if (!id_token) co_return Error("no ID token in the reply");
  const std::uint64_t expires = expiry_ms(*account.clock, auth::reply_seconds(*tree, "expires_in"));
  // A reply without a refresh token keeps the current one.
  std::string refresh = auth::reply_string(*tree, "refresh_token").value_or(session.refresh_token);

  if (refresh != session.refresh_token) {
    session.refresh_token = refresh;
    if (account.config_dir && save_rotated) {
      // The new token is already in the session, so a failed save costs only a warning and the
      // renewal still succeeds.
      if (Status saved = save_account_session(session, *account.config_dir); !saved) {
        log::warn(kTarget, "could not save the renewed sign-in: {}", saved.error().to_string());
      }
    }
  }
  slot.token = AccountToken{*id_token, std::move(refresh), expires};
  co_return *id_token;
}

}  // namespace sk::account
