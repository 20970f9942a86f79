/*
 * Signs in through the browser with a short-lived listener on 127.0.0.1. google_loopback_sign_in
 * opens the port, hands out the authorisation address and waits for the first of three things: an
 * outcome on a one-place channel, the deadline, or the end of the accept loop. The loop spawns a
 * handler for a connection, which reads one request line, writes a page and passes on an outcome
 * if the state matches. A code then goes with its verifier to exchange_google_code. AcceptShared
 * carries the handler count and the loop's last error between these coroutines.
 */
#include "core/account/sign_in/oauth.h"

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/account/mask.h"
#include "core/base/encoding.h"
#include "core/base/kept.h"
#include "core/base/text.h"
#include "core/json/value.h"
#include "core/kit/select.h"
#include "core/kit/task.h"
#include "core/kit/time.h"
#include "core/util/sha256.h"
#include "core/util/text.h"

namespace sk::account {
namespace {

using Tcp = asio::ip::tcp;

constexpr std::string_view kPageTail = "</p></main>";
constexpr std::size_t kMaxRefusal = 200;

// The request line as the browser sent it: carriage returns dropped, up to the line feed.
// None for a line longer than the limit, the end of the stream or a read error.
asio::awaitable<std::optional<std::string>> read_request_line(Tcp::socket& s) {
  std::string line;
  line.reserve(1024);
  char buf[1024];
  for (;;) {
    asio::error_code ec;
    const std::size_t n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // The end of the stream arrives as an error too, so a line cut short is dropped even if it
    // already holds a code.
    if (ec) co_return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] == '\r') continue;
      // Whatever follows the line feed in the buffer is left unread: headers play no part in the
      // answer.
      if (buf[i] == '\n') co_return line;
      // Tested before the append and after the line feed, so 8192 characters followed by a line
      // feed pass and the 8193rd ends the read. Carriage returns don't count.
      if (line.size() == kMaxRequestLine) co_return std::nullopt;
      line += buf[i];
    }
  }
}

// The second word of the line, words split at runs of Unicode white space.
std::optional<std::string> request_target(std::string_view raw) {
  const std::string line = text::lossy_utf8(raw);
  int word = 0;
  std::string current;
  bool in_word = false;
  for (auto it = text::Scalars(line).begin(), end = text::Scalars(line).end(); it != end; ++it) {
    if (text::is_white_space(*it)) {
      // For "GET /?a HTTP/1.1" the first blank makes word 1 and the second makes it 2, while
      // current holds "/?a".
      if (in_word && ++word == 2) return current;
      in_word = false;
      current.clear();
      continue;
    }
    in_word = true;
    current += it.bytes();
  }
  // A line may end right after its target: "GET /x" leaves word at 1 inside the second word. "GET"
  // alone leaves it at 0, and "GET " ends outside a word, so both give none.
  if (in_word && word == 1) return current;
  return std::nullopt;
}

Error socket_error(const asio::error_code& ec) { return Error(ec.message()); }

// Held by shared_ptr because handlers can outlast both the accept loop and the sign-in that
// started them.
struct AcceptShared {
  std::atomic<std::size_t> live{0};
  std::optional<Error> failed;  // written by the accept loop before it ends
};

asio::awaitable<void> serve_counted(Tcp::socket s, kit::Sender<RedirectOutcome> tx, std::string state, Clock& clock,
                                    std::shared_ptr<AcceptShared> shared) {
  // Lowers the count from a destructor, so the place is given back on an exception as well as on a
  // normal end.
  struct Leave {
    AcceptShared& s;
    ~Leave() { s.live.fetch_sub(1); }
  } leave{*shared};
  auto serving = serve_sign_in_redirect(std::move(s), std::move(tx), std::move(state), clock);
  co_await std::move(serving);
}

// The clock is held by reference here and in the handlers, so it has to outlive all of them.
asio::awaitable<void> accept_loop(Tcp::acceptor acceptor, kit::Sender<RedirectOutcome> tx, std::string state,
                                  Clock& clock, std::shared_ptr<AcceptShared> shared) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    asio::error_code ec;
    Tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // Cancelling the loop ends the accept with this code. It isn't a failure, so nothing is stored
    // for the sign-in to report.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      if (accept_error_passes(ec)) {
        // Without the pause a lasting shortage of descriptors would make the accept fail again at
        // once and keep the loop spinning.
        co_await kit::sleep_for(clock, kAcceptRetry);
        continue;
      }
      // Needs no lock: google_loopback_sign_in reads it after it has joined this task.
      shared->failed = socket_error(ec);
      co_return;
    }
    // This loop alone raises the count, so handlers ending between the test and the increment can
    // only lower it and the limit holds.
    if (shared->live.load() >= kMaxRedirectHandlers) {
      s.close(ec);  // unanswered: a flood must not hold the sign-in's memory or time
      continue;
    }
    shared->live.fetch_add(1);
    // The sender and the state are copied for the handler; the loop keeps its own for later
    // connections, since a favicon request or a wrong state may come before the real redirect.
    kit::spawn(ex, serve_counted(std::move(s), tx, state, clock, shared));
  }
}

}  // namespace

bool accept_error_passes(const asio::error_code& ec) {
  // Asio reports system errors in a category of its own; accept the standard ones as well.
  const std::error_category& cat = ec.category();
  // The same number can mean something else in another category, so the values below are compared
  // just for these three.
  if (cat != asio::system_category() && cat != std::system_category() && cat != std::generic_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED:
    case EINTR:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

std::string random_url_token() {
  // Repeated calls are fine: sodium_init returns 1 when the library is already set up, and a
  // negative value on failure.
  if (sodium_init() < 0) throw std::runtime_error("the system's random source is not available");
  std::array<std::uint8_t, 32> raw;
  randombytes_buf(raw.data(), raw.size());
  std::string out = encoding::base64url_encode(raw);
  // Wipes the stack copy in a way the optimiser can't drop, as it could a plain memset before the
  // return.
  sodium_memzero(raw.data(), raw.size());
  return out;
}

std::string code_challenge(std::string_view verifier) {
  util::Sha256 h;
  h.update(verifier);
  // The 32 raw digest bytes are encoded, not their hex form, as the S256 method requires.
  const auto d = h.finish();
  return encoding::base64url_encode(d);
}

std::optional<std::pair<std::string, std::string>> split_key_value(std::string_view& rest) {
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // Moved on before the empty piece is skipped, so the loop ends. "&&b&=v" gives {"b", ""} and
    // then {"", "v"}.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    // Split first and decoded after, so an encoded & or = stays part of its value. Only the first
    // "=" counts: "c=1=2" gives "c" and "1=2".
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::pair{status::map_chars(piece), std::string()};
    return std::pair{status::map_chars(piece.substr(0, eq)), status::map_chars(piece.substr(eq + 1))};
  }
  return std::nullopt;
}

QueryPairs parse_redirect_query(std::string_view target) {
  QueryPairs out;
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = target.substr(q + 1);
  while (auto pair = split_key_value(rest)) out.push_back(std::move(*pair));
  return out;
}

// With a repeated key the first value wins: "s=1&s=2" gives "1". A key without a value gives an
// empty string, which callers can tell from none.
std::optional<std::string> find_pair(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Neither text is escaped, so both must be fixed words without markup. answer_redirect passes
// literals and keeps Google's error value out of the page.
std::string sign_in_page(std::string_view title, std::string_view body_text) {
  std::string page = "<!doctype html><meta charset=\"utf-8\"><title>";
  page += title;
  page +=
      "</title><body style=\"font:16px/1.5 system-ui,-apple-system,Segoe UI,sans-serif;display:grid;"
      "place-items:center;height:100vh;margin:0;background:#0f1115;color:#e6e8ee\"><main "
      "style=\"text-align:center\"><h1 style=\"font-size:20px;margin:0 0 8px\">";
  page += title;
  page += "</h1><p style=\"margin:0;opacity:.7\">";
  page += body_text;
  page += kPageTail;
  return page;
}

std::string sign_in_reply(std::string_view page) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

Error google_refusal(std::string_view value) {
  std::string clean;
  for (auto it = text::Scalars(value).begin(), end = text::Scalars(value).end(); it != end; ++it) {
    const char32_t c = *it;
    // C0 controls, DEL and C1 controls each become one blank, so the text can't break a line where
    // it is shown. The cut that follows counts characters, not bytes, and doesn't split one.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      clean += ' ';
    } else {
      text::append_utf8(clean, c);
    }
  }
  return Error::format("Google refused the sign-in: {}", text::first_scalars(clean, kMaxRefusal));
}

std::optional<RedirectAnswer> answer_redirect(std::string_view request_line, std::string_view expected_state) {
  const std::optional<std::string> target = request_target(request_line);
  if (!target) return std::nullopt;
  const QueryPairs pairs = parse_redirect_query(*target);
  const std::optional<std::string> state = find_pair(pairs, "state");
  const std::optional<std::string> error = find_pair(pairs, "error");
  const std::optional<std::string> code = find_code_pair(pairs);
  static const Kept<std::string> kWaiting(sign_in_page("Skerrivale", "Waiting for the sign-in to finish."));
  const std::string& waiting = *kWaiting;
  // The state is compared before code or error is acted on. Without the right one no outcome
  // arises, so a stray request to the port can't end the sign-in; it gets the waiting page, or the
  // "could not be verified" page if it carried a code or an error.
  if (!state || *state != expected_state) {
    if (code || error) return RedirectAnswer{sign_in_page("Sign-in could not be verified", "Please try again from Skerrivale."), {}};
    return RedirectAnswer{waiting, {}};
  }
  // An error wins over a code in the same query: "error=server_error&code=c" is a refusal.
  if (error) {
    Error refusal = *error == "access_denied" ? Error("sign-in was declined") : google_refusal(*error);
    return RedirectAnswer{sign_in_page("Sign-in was cancelled", "You can close this tab and go back to Skerrivale."),
                          RedirectOutcome(std::move(refusal))};
  }
  if (code) {
    // An Error can be made from a string as well, so the index says outright that this text is the
    // code.
    return RedirectAnswer{
        sign_in_page("Signed in", "Skerrivale is connected to your account. You can close this tab."),
        RedirectOutcome(std::in_place_index<0>, *code)};
  }
  return RedirectAnswer{waiting, {}};
}

asio::awaitable<void> write_sign_in_reply(Tcp::socket& socket, std::string_view page) {
  // Lives in the coroutine's frame, because the buffer passed to async_write doesn't own its
  // bytes.
  const std::string reply = sign_in_reply(page);
  asio::error_code ec;
  co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> serve_sign_in_redirect(Tcp::socket socket, kit::Sender<RedirectOutcome> outcomes,
                                             std::string expected_state, Clock& clock) {
  auto reading = read_request_line(socket);
  // The outer optional is empty when the deadline came first, the inner one when no usable line
  // was read. Either way the socket is closed without a reply.
  std::optional<std::optional<std::string>> line =
      co_await kit::with_deadline(clock, clock.now() + kRequestLineWait, std::move(reading));
  asio::error_code ec;
  std::optional<RedirectAnswer> answer;
  if (line && *line) answer = answer_redirect(**line, expected_state);
  if (answer) {
    auto writing = write_sign_in_reply(socket, answer->page);
    co_await std::move(writing);
    socket.shutdown(Tcp::socket::shutdown_both, ec);
  }
  // Closed before the outcome is sent: the browser has its page by then, and a handler waiting for
  // room in the channel doesn't hold the connection open.
  socket.close(ec);
  if (answer && answer->outcome) {
    // Waits for room; once the sign-in has finished the outcome is dropped.
    auto sending = outcomes.async_send(std::move(*answer->outcome));
    (void)co_await std::move(sending);
  }
}

std::string authorisation_url(std::string_view auth_url, std::string_view client_id, std::string_view redirect_uri,
                              std::string_view challenge, std::string_view state) {
  // auth_url goes in as it stands and must not hold a query of its own, since "?" follows it. The
  // values are encoded, with a blank as %20.
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}"
      "&code_challenge_method=S256&state={}&prompt=select_account",
      auth_url, util::percent_encode(client_id), util::percent_encode(redirect_uri),
      util::percent_encode("openid email profile"), util::percent_encode(challenge), util::percent_encode(state));
}

std::string token_request_body(const TokenExchange& x, const FirebaseSettings& settings) {
  // The redirect address has to equal the one in the authorisation address, port included, or the
  // token endpoint refuses the code.
  std::string body = fmt::format("code={}&client_id={}&redirect_uri={}&grant_type=authorization_code&code_verifier={}",
                                 util::percent_encode(x.code), util::percent_encode(settings.client_id),
                                 util::percent_encode(x.redirect_uri), util::percent_encode(x.verifier));
  if (!settings.client_secret.empty()) body += "&client_secret=" + util::percent_encode(settings.client_secret);
  return body;
}

asio::awaitable<Result<GoogleIdentity>> exchange_google_code(const HttpClient& client, std::string token_url,
                                                             const FirebaseSettings& settings, TokenExchange x) {
  // Text from outside may repeat what was sent, so it passes through this mask before it enters an
  // error: "bad code the-code" becomes "bad code [hidden]".
  const SecretMask mask{x.code, x.verifier, settings.client_secret};
  HttpRequest rq{.method = "POST", .url = std::move(token_url), .body = token_request_body(x, settings),
                 .carries_secret = true};
  rq.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  auto sending = client.async_send(std::move(rq));
  Result<HttpResponse> reply = co_await std::move(sending);
  // Only what came from outside is masked: our own words stay whole.
  if (!reply) co_return mask.apply(reply.error()).wrap("could not reach Google to finish signing in");
  if (reply->status < 200 || reply->status > 299) {
    co_return Error::format("Google rejected the sign-in: {}",
                            mask.apply(service_error_text(reply->body, reply->status)));
  }
  auto tree = json::parse<json::Value>(reply->body);
  if (!tree) co_return mask.apply(tree.error()).wrap("Google sent an unreadable reply");
  const json::Value* id = tree->find("id_token");
  const std::string* id_text = id ? id->if_string() : nullptr;
  // A missing, non-string or empty id_token is a failure even with a 2xx status.
  if (!id_text || id_text->empty()) co_return Error("Google's reply did not contain an identity");
  GoogleIdentity identity{*id_text, std::nullopt, std::move(x.redirect_uri)};
  // The access token is optional: if it is missing or not a string, the identity is returned
  // without it.
  if (const json::Value* access = tree->find("access_token")) {
    if (const std::string* s = access->if_string()) identity.access_token = *s;
  }
  co_return identity;
}

// Taken by value so that the settings and the client handle stay in this frame across the waits;
// the clock is a bare pointer and must outlive the sign-in.
asio::awaitable<Result<GoogleIdentity>> google_loopback_sign_in(GoogleSignIn in) {
  const auto ex = co_await asio::this_coro::executor;
  Clock& clock = *in.clock;
  Tcp::acceptor acceptor(ex);
  asio::error_code ec;
  // Port 0 lets the system pick a free one, read back below through local_endpoint. The loopback
  // address keeps other machines from connecting.
  const Tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(at.protocol(), ec);
  // Each step runs only if the one before it succeeded, so ec still holds the first failure at the
  // check.
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return socket_error(ec).wrap("could not open a local port for the sign-in redirect");
  const Tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) co_return socket_error(ec);

  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", local.port());
  std::string verifier = random_url_token();
  // Drawn apart from the verifier: the state travels openly in the address, while of the verifier
  // only the hash is shown until the exchange.
  const std::string state = random_url_token();
  const std::string url =
      authorisation_url(in.auth_url, in.settings.client_id, redirect_uri, code_challenge(verifier), state);
  // The port is already listening, so a browser that comes back before the accept loop runs is
  // queued by the system.
  if (in.open_page) in.open_page(url);

  // Counted from the return of open_page, so time spent in that callback doesn't shorten the 300
  // s.
  kit::Deadline deadline(clock, clock.now() + kBrowserWait);
  auto [tx, rx] = kit::Channel<RedirectOutcome>::bounded(1);
  auto shared = std::make_shared<AcceptShared>();
  kit::Task accepting = kit::spawn(ex, accept_loop(std::move(acceptor), std::move(tx), state, clock, shared));

  std::optional<RedirectOutcome> outcome;
  std::optional<Error> failure;
  auto picked = co_await kit::select(rx, deadline, accepting);
  switch (picked.index()) {
    case 0:
      // Left empty if the channel ended without a value; that case falls through to the listener's
      // failure below.
      if (auto& got = std::get<0>(picked)) outcome = std::move(*got);
      break;
    case 1:
      failure = Error("sign-in timed out waiting for the browser");
      break;
    default:
      break;
  }
  // The listener closes with the accept loop; handlers still running find the channel gone.
  co_await accepting.async_abort_and_join();
  { auto dropped = std::move(rx); }
  // Reached when the loop ended by itself. Its stored error is complete because the task was
  // joined above.
  if (!outcome && !failure) {
    failure = shared->failed ? shared->failed->wrap("sign-in redirect failed")
                             : Error("sign-in redirect failed", Error("the listener stopped"));
  }
  if (failure) co_return std::move(*failure);
  if (auto* refusal = std::get_if<Error>(&*outcome)) co_return std::move(*refusal);

  TokenExchange x{std::move(std::get<std::string>(*outcome)), std::move(verifier), redirect_uri};
  auto exchanging = exchange_google_code(*in.client, std::move(in.token_url), in.settings, std::move(x));
  co_return co_await std::move(exchanging);
}

}  // namespace sk::account
