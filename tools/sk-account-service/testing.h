/*
 * Builds the requests of the sign-in and reads their replies, both as single steps and as the
 * whole chain. sign_in runs the chain on a client of its own: the code in the redirect goes to the
 * token endpoint, and the ID token from there goes to signInWithIdp. The authorisation and
 * exchange steps share kRedirect and the verifier pair, so these must stay in agreement. Missing
 * values turn into empty strings, which callers have to check.
 */
#pragma once
// For tests: a person signed in to a running service the way the program does it, through
// the authorisation page, the token endpoint and signInWithIdp, over real HTTP.

#include <httplib.h>

#include <string>

#include "core/json/value.h"
#include "tools/sk-account-service/service.h"

namespace sk::account_service::testing {

// Paired with kChallenge, which under S256 is the unpadded base64url SHA-256 of this text; change
// one and the other must follow, or exchanges fail with invalid_grant.
inline constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Only ever a value to compare and read back: the clients here do not follow the redirect, so no
// listener is needed on the port.
inline constexpr const char* kRedirect = "http://127.0.0.1:5555";

// The ID token is the bearer for documents, the refresh token buys new ID tokens, and the uid is
// the segment after /users/ in document paths.
struct SignedIn {
  std::string id_token, refresh_token, uid;
};

inline std::string member_text(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->if_string() ? *m->if_string() : "";
}

// The value of a query parameter in a URL, decoded.
inline std::string query_value(const std::string& url, const std::string& key) {
  std::size_t q = url.find('?');
  if (q == std::string::npos) return "";
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(q + 1), params);
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

inline std::string auth_target(const ServiceConfig& cfg, std::string redirect = kRedirect, std::string client = "") {
  httplib::Params p{{"client_id", client.empty() ? cfg.client_id : client},
                    {"redirect_uri", redirect},
                    {"response_type", "code"},
                    {"scope", "openid email profile"},
                    {"code_challenge", kChallenge},
                    {"code_challenge_method", "S256"},
                    {"state", "the-state"},
                    {"prompt", "select_account"}};
  return "/o/oauth2/v2/auth?" + httplib::detail::params_to_query_str(p);
}

// A custom redirect given to auth_target does not carry over to here, so such a code would be
// refused.
inline httplib::Result exchange_code(httplib::Client& c, const ServiceConfig& cfg, const std::string& code) {
  httplib::Params p{{"code", code},
                    {"client_id", cfg.client_id},
                    {"redirect_uri", kRedirect},
                    {"grant_type", "authorization_code"},
                    {"code_verifier", kVerifier},
                    {"client_secret", cfg.client_secret}};
  return c.Post("/token", httplib::detail::params_to_query_str(p), "application/x-www-form-urlencoded");
}

inline httplib::Result sign_in_with_idp(httplib::Client& c, const std::string& post_body, const std::string& key) {
  // post_body is put into the JSON without escaping, so it must hold no quotes or backslashes.
  std::string body = R"({"postBody":")" + post_body + R"(","requestUri":")" + kRedirect +
                     R"(","returnIdpCredential":true,"returnSecureToken":true})";
  return c.Post("/v1/accounts:signInWithIdp?key=" + key, body, "application/json");
}

// Empty texts when a step fails.
inline SignedIn sign_in(const Service& service, const ServiceConfig& cfg) {
  httplib::Client c(service.url());
  auto page = c.Get(auth_target(cfg));
  if (!page || page->status != 302) return {};
  auto t = exchange_code(c, cfg, query_value(page->get_header_value("Location"), "code"));
  if (!t || t->status != 200) return {};
  auto google = json::parse<json::Value>(t->body);
  if (!google) return {};
  auto r = sign_in_with_idp(c, "id_token=" + member_text(*google, "id_token") + "&providerId=" + cfg.provider_id,
                            cfg.api_key);
  if (!r || r->status != 200) return {};
  auto v = json::parse<json::Value>(r->body);
  if (!v) return {};
  // A member missing from the reply becomes "" here as well, so a result can be partly filled.
  return {member_text(*v, "idToken"), member_text(*v, "refreshToken"), member_text(*v, "localId")};
}

}  // namespace sk::account_service::testing
