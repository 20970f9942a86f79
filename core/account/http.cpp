/*
 * Runs whole HTTP exchanges on libcurl and turns each outcome into a response or an Error. send
 * and async_send both end in perform, which checks the URL, sets up a new easy handle for that one
 * request and blocks until it is done. The libcurl callbacks share one Exchange, where they build
 * the response and record why they stopped, since libcurl's own code does not tell those reasons
 * apart. The URL and loopback helpers decide where a secret may go, and the last functions turn
 * errors and statuses into kinds and texts.
 */
#include "core/account/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>

#include <asio/ip/address.hpp>

#include "core/base/log.h"
#include "core/base/version.h"
#include "core/json/value.h"
#include "core/kit/task.h"

namespace sk::account {
namespace {

// The most that on_read hands over in one call, which also sets how finely on_sent can report
// progress.
constexpr std::size_t kPiece = 64 * 1024;

// Goes before any other use of libcurl and may be called from several threads. If the start fails,
// the exception leaves the once flag unset, so the next call tries again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("libcurl would not start");
    }
  });
}

// The four-iterator form of std::equal also compares lengths, so a prefix is not a match. Only A
// to Z are folded, whatever the locale.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Owns a parsed URL. The handle is null when allocation fails, so users test h before setting a
// URL. part() copies the text and frees libcurl's own, and gives an empty string for a part the
// URL does not have, such as an unwritten port.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
  std::string part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
  }
};

// What the exchange's callbacks share; lives on the blocking thread's stack.
struct Exchange {
  const HttpRequest* request = nullptr;
  const std::atomic<bool>* abort = nullptr;
  CURL* curl = nullptr;
  std::size_t sent = 0;
  bool too_large = false;
  bool stopped = false;
  HttpResponse response;
};

// Returning anything but n makes libcurl end the transfer with a write error. The flags stopped
// and too_large keep the real reason for perform to report.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (x->request->on_body) {
    // The status is read here because the receiver gets it with the first piece, while perform
    // fills it in only after the transfer.
    long status = 0;
    curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &status);
    x->response.status = static_cast<int>(status);
    if (x->request->on_body(x->response, std::string_view(data, n))) return n;
    x->stopped = true;
    return 0;
  }
  // Written as a subtraction so that the sum cannot overflow; it cannot wrap because the stored
  // body never exceeds the cap. With 10 bytes of room left, a piece of 10 is taken and one of 11
  // ends the exchange.
  if (n > kMaxReplyBytes - x->response.body.size()) {
    x->too_large = true;
    return 0;
  }
  x->response.body.append(data, n);
  return n;
}

// Called once per header line, the status line and the closing blank line included. Lines without
// a colon are skipped but still reported as consumed, since a short count would fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    x->response.headers.clear();  // a new reply (after 100 Continue or an interim one)
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  x->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

std::size_t on_read(char* out, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::string& body = x->request->body;
  // With enough room in libcurl's buffer, a body of 150 KiB goes out as 64, 64 and 22 KiB, and
  // on_sent sees 65536, 131072 and 153600. The next call would give 0, which means the end of the
  // body and is not reported.
  const std::size_t n = std::min({size * count, kPiece, body.size() - x->sent});
  std::copy_n(body.data() + x->sent, n, out);
  x->sent += n;
  if (n > 0 && x->request->on_sent) x->request->on_sent(x->sent);
  return n;
}

// A result other than 0 makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. Relaxed order is enough
// because the flag guards no other data.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  return (x->abort && x->abort->load(std::memory_order_relaxed)) ? 1 : 0;
}

// http_failure_kind compares these two outer messages word for word, so change them in both
// places. Other codes return the bare cause and count as Other.
Error transport_error(CURLcode code, const char* detail) {
  Error cause(*detail ? std::string(detail) : std::string(curl_easy_strerror(code)));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error("the request timed out", std::move(cause));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Error("could not connect", std::move(cause));
    default:
      return cause;
  }
}

struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    // On failure the append returns null and leaves the old list intact, so the result is checked
    // before list is replaced; the destructor can still free it.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw std::bad_alloc();
    list = next;
  }
};

// Failures of the request come back as an Error, while running out of memory or a failed libcurl
// start throws. The URL and secret checks come before the easy handle is made, so a refused
// request never touches the network.
Result<HttpResponse> perform(const HttpClientOptions& options, const std::string& user_agent,
                             const HttpRequest& request, const std::atomic<bool>* abort) {
  global_init();
  UrlHandle url;
  if (!url.h) throw std::bad_alloc();
  if (curl_url_set(url.h, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    return Error("the address is not a URL");
  }
  const std::string scheme = url.part(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return Error("the address is not an http or https URL");
  // An IPv6 host arrives in brackets, which is_loopback_host accepts. The error names only scheme,
  // host and port, because the path or query may hold the secret.
  if (request.carries_secret && scheme != "https" && !is_loopback_host(url.part(CURLUPART_HOST))) {
    std::string port = url.part(CURLUPART_PORT);
    return Error::format("refusing to send a token to {}://{}{}{} without TLS", scheme,
                         url.part(CURLUPART_HOST), port.empty() ? "" : ":", port);
  }

  CURL* curl = curl_easy_init();
  if (!curl) throw std::bad_alloc();
  // Frees the easy handle on every return below. It is declared after url, so the handle is
  // released before the URL it uses.
  std::unique_ptr<CURL, void (*)(CURL*)> own(curl, curl_easy_cleanup);

  Exchange x;
  x.curl = curl;
  x.request = &request;
  x.abort = abort;
  char detail[CURL_ERROR_SIZE] = {};
  Slist headers;
  for (const HttpHeader& h : request.headers) {
    // libcurl reads "Name:" with nothing after it as an order to remove the header. The form
    // "Name;" is how it sends one with an empty value.
    headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  headers.add("Expect:");  // no 100-continue round trip for bodies

  const auto timeout = request.timeout.value_or(kHttpTimeout);
  curl_easy_setopt(curl, CURLOPT_CURLU, url.h);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which matters because exchanges run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  // The progress callback runs only when NOPROGRESS is 0; without this line the abort flag would
  // never be looked at.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
  // Turns away a reply whose declared length is over the cap before its body is read. A reply that
  // declares no length is caught by the count in on_body. A streaming receiver has no cap.
  if (!request.on_body) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  // A secret in clear text may only travel on loopback: no proxy of the environment takes it.
  if (request.carries_secret && scheme == "http") curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

  // POST, PUT and PATCH count as having a body even when it is empty, so they go out with a length
  // of 0.
  const bool has_body = !request.body.empty() || request.method == "POST" ||
                        request.method == "PUT" || request.method == "PATCH";
  if (has_body) {
    // POST mode is used for every method with a body, with the bytes pulled through on_read. The
    // verb is corrected below: PUT becomes a custom request, and a GET with a body gets its own
    // name back.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &x);
  }
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && has_body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }

  const CURLcode code = curl_easy_perform(curl);
  // The flags come before the code, because a stop by the receiver and an oversized piece both end
  // as the same write error. Redirects are not followed, so a 302 is returned as a response and
  // the secret check above covers the only URL contacted.
  if (x.stopped) return Error("the receiver stopped the reply");
  if (x.too_large || code == CURLE_FILESIZE_EXCEEDED) return Error("the reply is larger than 16 MiB");
  if (code == CURLE_ABORTED_BY_CALLBACK) return Error("the request was aborted");
  if (code != CURLE_OK) return transport_error(code, detail);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  x.response.status = static_cast<int>(status);
  return std::move(x.response);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Returns a copy of the first match; repeated headers such as Set-Cookie have to be read from
  // the headers list.
  for (const HttpHeader& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), user_agent_(std::string("Skerrivale/") + kAppVersion) {
  global_init();
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request, const std::atomic<bool>* abort) const {
  return perform(options_, user_agent_, request, abort);
}

// Any exception out of the wait raises the flag, which on_progress notices in the running job. The
// job may go on for a short while after that, so whatever on_sent and on_body capture must stay
// valid until it ends.
asio::awaitable<Result<HttpResponse>> HttpClient::async_send(HttpRequest request) const {
  auto abort = std::make_shared<std::atomic<bool>>(false);
  // The job owns copies of all it reads: it may outlive this client once aborted. (Named:
  // GCC 12 mishandles temporaries with destructors inside co_await.)
  auto job = [options = options_, agent = user_agent_, request = std::move(request), abort] {
    return perform(options, agent, request, abort.get());
  };
  auto running = kit::run_blocking(std::move(job));
  try {
    co_return co_await std::move(running);
  } catch (...) {
    abort->store(true);
    throw;
  }
}

HttpClientHandle account_http_client(HttpClientOptions options) {
  try {
    return std::make_shared<const HttpClient>(std::move(options));
  } catch (const std::exception& e) {
    log::warn("skerrivale_core::account", "could not build the HTTP client ({}); using the default one",
              e.what());
    // The fallback ignores the options given, a CA file included.
    return std::make_shared<const HttpClient>();
  }
}

HttpFailure http_failure_kind(const Error& error) {
  if (error.message() == "the request timed out") return HttpFailure::TimedOut;
  if (error.message() == "could not connect") return HttpFailure::NoConnection;
  return HttpFailure::Other;
}

// Only literal addresses pass. "localhost" and "127.0.0.1.nip.io" do not parse as addresses and
// give false, and no name is ever looked up.
bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::error_code ec;
  const asio::ip::address a = asio::ip::make_address(std::string(host), ec);
  return !ec && a.is_loopback();
}

// Applies the same rule as the check in perform, so the two must change together. Text that does
// not parse as a URL, or one without a scheme, gives false.
bool may_carry_secret(std::string_view url_text) {
  global_init();
  UrlHandle url;
  if (!url.h || curl_url_set(url.h, CURLUPART_URL, std::string(url_text).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const std::string scheme = url.part(CURLUPART_SCHEME);
  return scheme == "https" || (scheme == "http" && is_loopback_host(url.part(CURLUPART_HOST)));
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// A body of {"error":{"message":"X"}} gives "X". When error is a plain string, the message is
// missing or empty, or the body is not JSON, the status is used instead, as in "400 Bad Request".
std::string service_error_text(std::string_view body, int status) {
  if (auto tree = json::parse<json::Value>(body); tree.ok()) {
    if (const json::Value* err = tree->find("error"); err && err->if_object()) {
      if (const json::Value* msg = err->find("message")) {
        if (const std::string* s = msg->if_string(); s && !s->empty()) return *s;
      }
    }
  }
  return fmt::format("{} {}", status, reason_phrase(status));
}

}  // namespace sk::account
