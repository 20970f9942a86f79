#pragma once
// Google sign-in for an installed application: the authorisation-code flow with a PKCE
// challenge (S256) and a redirect to a listener of our own on 127.0.0.1, then the code
// exchanged at the token endpoint for an ID token.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/account/http.h"
#include "core/account/settings.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/kit/channel.h"

namespace sk::account {

struct GoogleIdentity {
  std::string id_token;
  std::optional<std::string> access_token;
  std::string redirect_uri;  // "http://127.0.0.1:<port>"
};

// The authorisation code, or Google's refusal.
using RedirectOutcome = std::variant<std::string, Error>;

inline constexpr std::chrono::seconds kBrowserWait{300};
inline constexpr std::chrono::seconds kRequestLineWait{10};
inline constexpr std::size_t kMaxRequestLine = 8192;
inline constexpr std::size_t kMaxRedirectHandlers = 16;
inline constexpr std::chrono::milliseconds kAcceptRetry{100};

// 32 random bytes as unpadded base64url: 43 characters.
std::string random_url_token();
// base64url(SHA-256(verifier)), unpadded.
std::string code_challenge(std::string_view verifier);

// The redirect's query: decoded pairs in order, repeats kept.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs parse_redirect_query(std::string_view target);
// The next non-empty piece of an "&"-separated text split at its first "=", both halves
// decoded; advances `rest`. None when only empty pieces are left.
std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view& rest);
// The value of the first pair of that key (case significant).
std::optional<std::string> find_pair(const QueryPairs& pairs, std::string_view key);
inline std::optional<std::string> find_code_pair(const QueryPairs& pairs) { return find_pair(pairs, "code"); }

std::string sign_in_page(std::string_view title, std::string_view text);
// The whole reply: status line, headers and the page.
std::string sign_in_reply(std::string_view page);
// Writes that reply to the browser's connection; write errors are ignored.
asio::awaitable<void> write_sign_in_reply(asio::ip::tcp::socket& socket, std::string_view page);

// What one request line asks of the sign-in: the reply's page and the outcome, if any.
struct RedirectAnswer {
  std::string page;
  std::optional<RedirectOutcome> outcome;
};
// None when the line has no target (the connection is closed unanswered).
std::optional<RedirectAnswer> answer_redirect(std::string_view request_line, std::string_view expected_state);

// "Google refused the sign-in: {}" with control characters as blanks, cut to 200 characters.
Error google_refusal(std::string_view error_value);

// Accept failures that pass (retried after 100 ms): a connection given up by its client, a
// signal, or the system short of descriptors or memory for a moment.
bool accept_error_passes(const std::error_code& ec);

// Answers one connection: the request line (10 s at most), the page, the outcome sent on.
asio::awaitable<void> serve_sign_in_redirect(asio::ip::tcp::socket socket, kit::Sender<RedirectOutcome> outcomes,
                                             std::string expected_state, Clock& clock);

// Everything after the wait: the code exchanged at the token endpoint.
struct TokenExchange {
  std::string code;
  std::string verifier;
  std::string redirect_uri;
};
std::string token_request_body(const TokenExchange& x, const FirebaseSettings& settings);
asio::awaitable<Result<GoogleIdentity>> exchange_google_code(const HttpClient& client, std::string token_url,
                                                             const FirebaseSettings& settings, TokenExchange x);

struct GoogleSignIn {
  HttpClientHandle client;
  FirebaseSettings settings;
  std::string auth_url;   // the authorisation page
  std::string token_url;  // the token endpoint
  Clock* clock = &system_clock();
  // Gets the authorisation URL once, after the listener is bound and before the wait.
  std::function<void(const std::string& url)> open_page;
};

std::string authorisation_url(std::string_view auth_url, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state);

asio::awaitable<Result<GoogleIdentity>> google_loopback_sign_in(GoogleSignIn sign_in);

}  // namespace sk::account
