#pragma once
// The one HTTP client of the account, the reports and the updater, on libcurl.
//
// Every request is a whole exchange: the body goes out, the reply and its whole body come
// back (at most 16 MiB; more is a transport error). A request that carries a secret (a
// token, a code, a client secret) goes only to https, or to http on a loopback address.
//
//   auto client = account::account_http_client();
//   HttpRequest rq{.method = "POST", .url = url, .body = form, .carries_secret = true};
//   rq.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
//   Result<HttpResponse> r = co_await client->async_send(std::move(rq));

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/base/error.h"

namespace sk::account {

inline constexpr std::chrono::seconds kHttpTimeout{30};
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // The limit on the whole exchange; the client's 30 s when not set.
  std::optional<std::chrono::milliseconds> timeout;
  // The request holds a secret (header, query or body): refused without TLS off loopback.
  bool carries_secret = false;
  // Called on the exchange's thread each time a piece of the body has been handed to the
  // connection, with the offset of the end of that piece. Pieces are at most 64 KiB.
  std::function<void(std::uint64_t sent)> on_sent;
  // When set, the reply's body comes here piece by piece in place of HttpResponse::body,
  // with no size cap: `head` holds the status and headers of the reply. Returning false
  // ends the exchange with "the receiver stopped the reply".
  std::function<bool(const HttpResponse& head, std::string_view piece)> on_body;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // of the final reply, in order
  std::string body;

  // The first header of that name (ASCII case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpClientOptions {
  // A CA bundle in place of the system's (tests with their own certificate).
  std::string ca_file;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocking. A transport failure (no connection, time-out, reply too large, refused
  // without TLS, aborted) is an error; any HTTP status is a response. The exchange stops
  // soon after *abort becomes true.
  Result<HttpResponse> send(const HttpRequest& request,
                            const std::atomic<bool>* abort = nullptr) const;

  // The same on the blocking pool; cancelling the awaiting task aborts the exchange.
  asio::awaitable<Result<HttpResponse>> async_send(HttpRequest request) const;

  const std::string& user_agent() const { return user_agent_; }

 private:
  HttpClientOptions options_;
  std::string user_agent_;
};

using HttpClientHandle = std::shared_ptr<const HttpClient>;

// A new client with the program's user agent ("Skerrivale/<version>") and the 30 s limit.
HttpClientHandle account_http_client(HttpClientOptions options = {});

// What kind of transport failure an error of send() is, read from its outermost message.
enum class HttpFailure { TimedOut, NoConnection, Other };
HttpFailure http_failure_kind(const Error& error);

// Whether a secret may go to this URL: https, or http whose host is 127.0.0.0/8 or ::1.
bool may_carry_secret(std::string_view url);

// True for a host written as an address of 127.0.0.0/8 or as ::1 (brackets allowed).
bool is_loopback_host(std::string_view host);

// The text of a service's error reply: its error object's message, else "404 Not Found".
std::string service_error_text(std::string_view body, int status);

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string_view reason_phrase(int status);

}  // namespace sk::account
