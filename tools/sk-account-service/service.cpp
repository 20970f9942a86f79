/*
 * Answers the requests of a sign-in flow and a small document store over HTTP or TLS on a loopback
 * port, keeping its state in memory. A request enters at serve, may be held, and is then answered
 * under mu_ by a scripted reply or by route, and recorded. Credentials form a chain: the
 * authorisation page gives a code, /token trades it for Google tokens, signInWithIdp trades one of
 * those for an ID token and a refresh token, and the document routes take the ID token as Bearer.
 * Paths under /_test/ change the same state and are neither held, scripted nor recorded. Stopping
 * frees held requests first, then joins the listening thread, then wakes whoever is in wait.
 */
#include "tools/sk-account-service/service.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "core/base/encoding.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/util/sha256.h"
#include "core/util/text.h"

namespace sk::account_service {
namespace {

using json::Value;
using Object = Value::Object;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using DocPath = std::vector<std::string>;

// Follows the project id both in request paths and in document names. route and full_name share
// it, so a name handed out matches the path it is fetched by, less the leading "/v1/".
constexpr std::string_view kDocumentsMid = "/databases/(default)/documents";

// Needs sodium_init to have run, which start sees to. 24 bytes encode to 32 characters with no
// padding. The prefix only tells a reader which kind of token it is: tokens are looked up by their
// whole text.
std::string random_token(std::string_view prefix) {
  std::uint8_t raw[24];
  randombytes_buf(raw, sizeof raw);
  return std::string(prefix) + encoding::base64url_encode(raw);
}

// Form and query pairs, decoded; repeats kept, first wins on lookup.
Pairs form_pairs(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // "a=1&&b=2" has an empty piece in the middle; it gives no pair.
    if (piece.empty()) continue;
    // The first '=' splits, so "a=b=c" is key "a" with value "b=c", and a bare "a" is a key with
    // an empty value. The split is done on the raw text, so an '&' or '=' that map_chars yields
    // cannot split a pair again.
    std::size_t eq = piece.find('=');
    std::string_view key = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    out.emplace_back(status::map_chars(key), status::map_chars(value));
  }
  return out;
}

// Tells a missing key (none) from a present but empty one (""). Comparing the result with a string
// therefore fails for a missing key, even when that string is empty; several checks below rest on
// this.
std::optional<std::string> lookup(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Takes either case and gives -1 for anything else, so a caller tests for a negative result before
// combining digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One path segment, "%hh" decoded ('+' is itself in a path); none when a '%' is malformed.
std::optional<std::string> decode_segment(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be there: in "%2" i + 2 is 2, the size, so it is refused, while in "%2F" it
    // is 2 of 3 and goes on.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, the letter A. The two digits are stepped over here and the '%'
    // itself by the loop.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// RFC 3339 in UTC with microseconds, the form the document store writes.
std::string rfc3339(std::chrono::system_clock::time_point t) {
  // One count of microseconds feeds both parts: 1500000 gives second 1 and the fraction ".500000".
  // The fraction is padded to six digits, so texts of the same second compare in time order.
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, us % 1000000);
}

// A loopback redirect target with a port: http://127.0.0.1:N, [::1] or localhost, any path.
bool loopback_redirect(std::string_view uri) {
  // The colon is part of each prefix, so a longer host name that merely begins with "localhost"
  // does not match, and neither does a target without a port.
  for (std::string_view host : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
    if (!uri.starts_with(host)) continue;
    std::string_view rest = uri.substr(host.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // One to five digits, then the end or a '/': port 8080 followed by "/cb" is taken, "80a" and
    // "8080?x" are not. Only the number of digits is looked at, not the port's value.
    if (digits == 0 || digits > 5) return false;
    return digits == rest.size() || rest[digits] == '/';
  }
  return false;
}

// The flat error form the code exchange answers with, unlike the nested object of service_error; a
// client reads the two differently.
Value google_error(std::string_view error, std::string_view description) {
  return Object{{"error", std::string(error)}, {"error_description", std::string(description)}};
}

// The error form of the identity, token and document services.
Value service_error(int code, std::string_view message, std::string_view status) {
  return Object{{"error", Object{{"code", static_cast<std::int64_t>(code)},
                                  {"message", std::string(message)},
                                  {"status", std::string(status)}}}};
}

// Filled by the handlers and turned into the HTTP response at the end of serve. A status of 0 is
// used there to mean that no script answered.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=UTF-8";
  std::string location;  // set: a redirect
};

Reply json_reply(int status, const Value& v) { return Reply{status, json::to_string(v)}; }

// What the authorisation page was told when it gave out a code, for the exchange to be checked
// against. The person is a copy, so a later /_test/person does not change who an earlier code
// signs in.
struct Grant {
  std::string client_id, challenge, redirect_uri, state;
  Person person;
  bool used = false;
};

// Kept under the token's own text. The flag lets the sign-in refuse an access token sent as an ID
// token, and the reverse.
struct GoogleToken {
  Person person;
  bool access = false;  // the access token, not the ID token
};

// A revoked entry stays in the map, and renew answers it just as it answers a token it has never
// seen.
struct Refresh {
  Person person;
  bool revoked = false;
};

// An empty create_time marks an entry that docs_[...] has just made; patch and commit tell a new
// document from an overwritten one by it.
struct Document {
  Value fields = Object{};
  std::string create_time, update_time;
};

// One rule set by a test. An empty method matches any method, and path is a prefix. With error set
// it is a decline for the authorisation page, otherwise a canned reply; a hold uses the method and
// path alone.
struct Script {
  std::string method, path, error;
  int status = 500;
  std::string body;
  std::uint64_t count = 1;  // 0: until cleared
  std::uint64_t skip = 0;   // matching requests let through first
};

// One answered request as the tests read it back; target still has its query string.
struct Served {
  std::string method, target;
  int status = 0;
};

// serve calls the routing, scripting and document handlers with mu_ held, so they use the maps
// without locking. secrets() and requests_json() lock mu_ themselves and must not be called from a
// handler, as a std::mutex cannot be taken twice by one thread. Where both locks are needed, mu_
// comes before hold_mu_.
class ServiceImpl final : public Service {
 public:
  // person_ is read from config_, not from the parameter, which has been moved from by then. It
  // works because config_ is declared before person_, and members are initialised in that order.
  explicit ServiceImpl(ServiceConfig config) : config_(std::move(config)), person_(config_.person) {
    secrets_.push_back(config_.client_secret);
  }
  // A joinable std::thread may not be destroyed, so the listening thread is joined here if nobody
  // called stop before.
  ~ServiceImpl() override { stop(); }

  // Called once, by start. The errors are returned before the thread exists, so a failed listen
  // leaves nothing running.
  Status listen() {
    if (!config_.tls_cert.empty() || !config_.tls_key.empty()) {
      if (config_.tls_cert.empty() || config_.tls_key.empty()) return Error("--tls-cert and --tls-key go together");
      auto ssl = std::make_unique<httplib::SSLServer>(config_.tls_cert.c_str(), config_.tls_key.c_str());
      if (!ssl->is_valid()) return Error::format("could not load the certificate {} and key {}", config_.tls_cert,
                                                  config_.tls_key);
      server_ = std::move(ssl);
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    auto route = [this](const httplib::Request& rq, httplib::Response& rs) { serve(rq, rs); };
    // 16 MiB, that is 16777216 bytes, for a request body.
    server_->set_payload_max_length(16u << 20);
    // A slow client (a busy machine) is given as long as our clients wait, 30 s, not the library's 5 s per
    // read: a TLS handshake cut there fails as a service that cannot be reached.
    server_->set_read_timeout(30, 0);
    server_->Get(".*", route).Post(".*", route).Patch(".*", route).Delete(".*", route).Put(".*", route);
    // Bound here and not on the thread, so that a failure can be returned and the chosen port is
    // in url_ before start hands the service out.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return Error("could not listen on 127.0.0.1");
    url_ = fmt::format("{}://127.0.0.1:{}", config_.tls_cert.empty() ? "http" : "https", port_);
    // The thread works on this object by pointer, so the object has to stay at its address until
    // stop has joined the thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return {};
  }

  // Needs no lock: url_ is written before the listening thread starts and not changed afterwards.
  const std::string& url() const override { return url_; }

  void stop() override {
    // The body runs once however often stop is called, and a second caller arriving meanwhile
    // returns only when the first is through. The order matters: a request still held would keep
    // its worker busy, and the join below would wait for it.
    std::call_once(stopped_, [this] {
      {
        // A held request lets its serving thread go.
        std::lock_guard lock(hold_mu_);
        hold_.reset();
        released_ = true;
        hold_cv_.notify_all();
      }
      // Both tests are for a listen that failed early: server_ is null after a bad certificate
      // pair, and thread_ was never started after any failure.
      if (server_) server_->stop();
      if (thread_.joinable()) thread_.join();
      std::lock_guard lock(wait_mu_);
      // Set under wait_mu_, so a thread between testing done_ and going to sleep in wait cannot
      // miss the wake-up.
      done_ = true;
      wait_cv_.notify_all();
    });
  }

  void wait() override {
    // Stops nothing itself: it blocks until some other thread has finished stop, and returns at
    // once if that has already happened.
    std::unique_lock lock(wait_mu_);
    wait_cv_.wait(lock, [this] { return done_; });
  }

  // A copy taken under the lock, since requests being served go on adding to the list.
  std::vector<std::string> secrets() const override {
    std::lock_guard lock(mu_);
    return secrets_;
  }

  std::string requests_json() const override {
    std::lock_guard lock(mu_);
    return json::to_string(served_list());
  }

 private:
  void serve(const httplib::Request& rq, httplib::Response& rs) {
    std::string_view target = rq.target;
    // rq.target is the text as sent. The path stays percent-encoded from here on, so that
    // split_path can split at '/' before it decodes.
    std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    Pairs query = q == std::string_view::npos ? Pairs{} : form_pairs(target.substr(q + 1));
    // Has to come before mu_ is taken: a request waiting with mu_ held would block the very
    // /_test/release that is to free it. The /_test/ paths are left out so that a hold on "/"
    // cannot catch them.
    if (!path.starts_with("/_test/")) wait_while_held(rq.method, path);
    Reply reply;
    {
      std::lock_guard lock(mu_);
      if (path.starts_with("/_test/")) {
        reply = test_route(rq, path);
      } else {
        // 0 cannot be mistaken for a scripted status, as /_test/fail takes 100 to 599.
        reply = scripted(rq.method, path).value_or(Reply{0});
        if (reply.status == 0) reply = route(rq, path, query);
        // Recorded under the same lock as the handling, so the list is in the order the requests
        // were dealt with. A held request appears in it only after its release.
        served_.push_back({rq.method, rq.target, reply.status});
      }
    }
    rs.status = reply.status;
    if (!reply.location.empty()) rs.set_header("Location", reply.location);
    rs.set_content(reply.body, reply.content_type);
  }

  // The request a test asked to hold waits here, unanswered, until it is released.
  void wait_while_held(const std::string& method, std::string_view path) {
    // A hold catches one request. With "/token" held, the first matching request clears hold_ and
    // waits, a second one passes straight through, and /_test/held reports 1 waiting.
    std::unique_lock lock(hold_mu_);
    if (!hold_ || !path.starts_with(hold_->path) || (!hold_->method.empty() && hold_->method != method)) return;
    hold_.reset();
    ++waiting_;
    hold_cv_.notify_all();
    hold_cv_.wait(lock, [&] { return released_; });
    --waiting_;
  }

  std::optional<Reply> scripted(const std::string& method, std::string_view path) {
    // Scripts are tried in the order they were added, and the first that matches decides alone.
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      // A scripted decline is the authorisation page's to carry out.
      if (!it->error.empty() || !path.starts_with(it->path) || (!it->method.empty() && it->method != method)) continue;
      // A skipped request goes to the real route without later scripts being asked. With skip 2
      // and count 1, two matching requests pass, the third gets the scripted reply and the fourth
      // passes again.
      if (it->skip > 0) {
        --it->skip;
        return std::nullopt;
      }
      // Copied first, because erasing the entry makes the iterator invalid. A count of 0 meets
      // neither branch, so such a script stays until cleared.
      Script s = *it;
      if (s.count == 1) {
        scripts_.erase(it);
      } else if (s.count > 1) {
        --it->count;
      }
      return Reply{s.status, s.body};
    }
    return std::nullopt;
  }

  // A scripted refusal of the authorisation page ("access_denied"), or none.
  std::optional<std::string> scripted_decline() {
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      // The prefix rule turned round: the path is fixed here, and a script with path "/o/" or "/"
      // matches it.
      if (it->error.empty() || !std::string_view(kAuthPath).starts_with(it->path)) continue;
      // Taken out before the entry may be erased.
      std::string e = it->error;
      if (it->count == 1) {
        scripts_.erase(it);
      } else if (it->count > 1) {
        --it->count;
      }
      return e;
    }
    return std::nullopt;
  }

  static constexpr const char* kAuthPath = "/o/oauth2/v2/auth";

  Reply route(const httplib::Request& rq, std::string_view path, const Pairs& query) {
    // Fixed paths are compared whole, with the method; a wrong method falls through to the 404 at
    // the end.
    if (path == kAuthPath && rq.method == "GET") return authorise(query);
    if (path == "/token" && rq.method == "POST") return google_token(rq);
    if (path == "/v1/accounts:signInWithIdp" && rq.method == "POST") return sign_in_with_idp(rq, query);
    if (path == "/v1/token" && rq.method == "POST") return renew(rq, query);
    std::string root = "/v1/projects/" + config_.project_id + std::string(kDocumentsMid);
    // What follows the root is either ":commit" or "/" and a document path. The root is compared
    // as sent, so a client that percent-encodes its parentheses gets the 404.
    if (path.starts_with(root)) return documents(rq, path.substr(root.size()), query);
    return json_reply(404, service_error(404, "Not Found", "NOT_FOUND"));
  }

  // --- Google's authorisation page and token endpoint ---

  Reply authorise(const Pairs& q) {
    // A missing parameter and an empty one are treated alike here.
    auto get = [&](std::string_view k) { return lookup(q, k).value_or(""); };
    auto page = [](std::string_view why) {
      return Reply{400, fmt::format("<!doctype html><title>Error 400</title><p>{}</p>", why), "text/html; charset=utf-8"};
    };
    // A request that fails a check gets an error page with 400 and no redirect. Only a scripted
    // decline is reported through the redirect target.
    if (get("client_id") != config_.client_id) return page("invalid_client: the OAuth client was not found");
    std::string redirect = get("redirect_uri");
    if (!loopback_redirect(redirect)) return page("redirect_uri_mismatch: only a loopback redirect is taken");
    if (get("response_type") != "code") return page("unsupported_response_type");
    // A SHA-256 digest is 32 bytes, 256 bits; at 6 bits a character that makes 43 characters of
    // unpadded base64url, so another length cannot be a S256 challenge.
    if (get("code_challenge_method") != "S256" || get("code_challenge").size() != 43) {
      return page("invalid_request: a S256 code challenge is required");
    }
    if (get("scope").find("openid") == std::string::npos) return page("invalid_scope");
    std::string state = get("state");
    // A redirect target may bring a query of its own; then the answer's parameters are added with
    // '&'.
    std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
    Reply r{302, ""};
    r.content_type = "text/html; charset=utf-8";
    // Asked for only after the checks, so that a malformed request does not use up a scripted
    // decline.
    if (auto declined = scripted_decline()) {
      // The state is encoded on its way back, so that a '&' or '=' in it reaches the client as
      // part of the state.
      r.location = redirect + sep + "error=" + util::percent_encode(*declined) + "&state=" + util::percent_encode(state);
      return r;
    }
    std::string code = random_token("4/");
    secrets_.push_back(code);
    grants_[code] = Grant{config_.client_id, get("code_challenge"), redirect, state, person_};
    r.location = redirect + sep + "state=" + util::percent_encode(state) + "&code=" + util::percent_encode(code) +
                 "&scope=" + util::percent_encode(get("scope"));
    return r;
  }

  Reply google_token(const httplib::Request& rq) {
    Pairs form = form_pairs(rq.body);
    auto get = [&](std::string_view k) { return lookup(form, k).value_or(""); };
    if (get("client_id") != config_.client_id) {
      return json_reply(401, google_error("invalid_client", "The OAuth client was not found."));
    }
    // With no client secret configured, whatever the client sends or leaves out is accepted.
    if (!config_.client_secret.empty() && get("client_secret") != config_.client_secret) {
      return json_reply(401, google_error("invalid_client", "Unauthorized"));
    }
    if (get("grant_type") != "authorization_code") {
      return json_reply(400, google_error("unsupported_grant_type", "Invalid grant_type: " + get("grant_type")));
    }
    auto it = grants_.find(get("code"));
    // An unknown code and a used one get the same answer. The failures above this point leave the
    // code unused, so the client can try again with it.
    if (it == grants_.end() || it->second.used) return json_reply(400, google_error("invalid_grant", "Bad Request"));
    Grant& g = it->second;
    g.used = true;  // a code is good for one exchange, even a failed one
    if (g.client_id != get("client_id")) return json_reply(400, google_error("invalid_grant", "Bad Request"));
    if (g.redirect_uri != get("redirect_uri")) return json_reply(400, google_error("redirect_uri_mismatch", "Bad Request"));
    // The verifier is hashed and encoded as the client did to make its challenge, and the texts
    // must be equal. A missing verifier is hashed as the empty string and fails like any wrong
    // one.
    util::Sha256 h;
    h.update(get("code_verifier"));
    auto digest = h.finish();
    if (encoding::base64url_encode(digest) != g.challenge) {
      return json_reply(400, google_error("invalid_grant", "Invalid code verifier."));
    }
    std::string id_token = random_token("gid."), access = random_token("ya29.");
    secrets_.push_back(id_token);
    secrets_.push_back(access);
    // Both tokens lead to the person of the grant; they differ in the flag that sign_in_with_idp
    // compares.
    google_tokens_[id_token] = GoogleToken{g.person, false};
    google_tokens_[access] = GoogleToken{g.person, true};
    // The lifetime is only reported: no token here runs out by the clock. Tests end the ID tokens
    // with /_test/expire.
    return json_reply(200, Object{{"access_token", access},
                                  {"expires_in", std::uint64_t{3599}},
                                  {"id_token", id_token},
                                  {"scope", "openid email profile"},
                                  {"token_type", "Bearer"}});
  }

  // --- the identity and token services ---

  std::optional<Reply> check_key(const Pairs& query) {
    // None means the key is right and the handler goes on; otherwise the result is the reply to
    // send. A request without a key is refused even if the configured key is empty.
    if (lookup(query, "key") == config_.api_key) return std::nullopt;
    return json_reply(400, service_error(400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT"));
  }

  static Reply bad_request(std::string_view message) {
    return json_reply(400, service_error(400, message, "INVALID_ARGUMENT"));
  }

  // Adds a token and withdraws none, so the earlier ID tokens of the same uid go on working.
  std::string issue_id_token(const std::string& uid) {
    std::string t = random_token("eyJ.");
    secrets_.push_back(t);
    id_tokens_[t] = uid;
    return t;
  }

  Reply sign_in_with_idp(const httplib::Request& rq, const Pairs& query) {
    if (auto r = check_key(query)) return *r;
    auto body = json::parse<Value>(rq.body);
    if (!body || !body->if_object()) return bad_request("INVALID_JSON");
    // The credential is a form within the JSON: postBody is one string of pairs such as
    // "id_token=...&providerId=...", so it is taken apart a second time below.
    const Value* post = body->find("postBody");
    const Value* uri = body->find("requestUri");
    if (!post || !post->if_string()) return bad_request("MISSING_OR_INVALID_POST_BODY");
    if (!uri || !uri->if_string() || uri->if_string()->empty()) return bad_request("MISSING_REQUEST_URI");
    Pairs form = form_pairs(*post->if_string());
    if (lookup(form, "providerId") != config_.provider_id) {
      return bad_request("INVALID_PROVIDER_ID : Provider Id is not supported.");
    }
    auto id = lookup(form, "id_token");
    auto access = lookup(form, "access_token");
    // When both tokens are sent the ID token counts and the access token is ignored. token points
    // into the two optionals, which live until the method returns.
    const bool by_access = !id && access;
    const std::string* token = id ? &*id : access ? &*access : nullptr;
    auto it = token ? google_tokens_.find(*token) : google_tokens_.end();
    // An access token sent under the name id_token is found in the map, but its flag differs from
    // by_access, so it is refused like an unknown one.
    if (it == google_tokens_.end() || it->second.access != by_access) {
      return bad_request("INVALID_IDP_RESPONSE : the Google credential was not recognised");
    }
    const Person& p = it->second.person;
    std::string refresh = random_token("AMf-");
    secrets_.push_back(refresh);
    refresh_[refresh] = Refresh{p};
    Object reply{{"kind", "identitytoolkit#VerifyAssertionResponse"},
                 {"providerId", config_.provider_id},
                 {"localId", p.uid},
                 {"idToken", issue_id_token(p.uid)},
                 {"refreshToken", refresh},
                 {"expiresIn", "3600"}};
    // An empty detail is left out of the reply, so a client sees a missing member and not an empty
    // string.
    if (!p.email.empty()) reply["email"] = p.email;
    if (!p.name.empty()) reply["displayName"] = p.name;
    if (!p.picture.empty()) reply["photoUrl"] = p.picture;
    return json_reply(200, Value(std::move(reply)));
  }

  Reply renew(const httplib::Request& rq, const Pairs& query) {
    if (auto r = check_key(query)) return *r;
    Pairs form = form_pairs(rq.body);
    if (lookup(form, "grant_type") != "refresh_token") return bad_request("INVALID_GRANT_TYPE");
    auto token = lookup(form, "refresh_token");
    if (!token || token->empty()) return bad_request("MISSING_REFRESH_TOKEN");
    auto it = refresh_.find(*token);
    // Unknown and revoked tokens are answered alike.
    if (it == refresh_.end() || it->second.revoked) return bad_request("INVALID_REFRESH_TOKEN");
    const Person p = it->second.person;
    std::string refresh = *token;
    // With rotation on, renewing with token A gives B and revokes A, so a second renewal with A
    // fails. With rotation off the client gets its own token back.
    if (rotate_) {
      // The new token replaces the one it was asked with.
      it->second.revoked = true;
      refresh = random_token("rt-");
      refresh_[refresh] = Refresh{p};
      secrets_.push_back(refresh);
    }
    return json_reply(200, Object{{"expires_in", "3600"},
                                  {"token_type", "Bearer"},
                                  {"refresh_token", refresh},
                                  {"id_token", issue_id_token(p.uid)},
                                  {"user_id", p.uid},
                                  {"project_id", config_.project_id}});
  }

  // --- the document store ---

  std::string full_name(const DocPath& p) const {
    // Segments are joined in their decoded form. An empty path gives the root with no slash after
    // it, from which commit makes its prefix.
    std::string out = "projects/" + config_.project_id + std::string(kDocumentsMid);
    for (const std::string& s : p) out += "/" + s;
    return out;
  }

  Value document_json(const DocPath& p, const Document& d) const {
    return Object{{"name", full_name(p)},
                  {"fields", d.fields},
                  {"createTime", d.create_time},
                  {"updateTime", d.update_time}};
  }

  // A strictly later time than any handed out, so update times order the writes.
  std::string now_text() {
    auto t = std::chrono::system_clock::now();
    // If the clock stands still or is set back, the last time plus one microsecond is used: after
    // 12:00:05, a clock at 12:00:03 gives 12:00:05.000001.
    if (t <= last_time_) t = last_time_ + std::chrono::microseconds(1);
    last_time_ = t;
    return rfc3339(t);
  }

  // The uid the Bearer token stands for; an unknown or withdrawn token is none.
  std::optional<std::string> bearer(const httplib::Request& rq) const {
    std::string h = rq.get_header_value("Authorization");
    if (!h.starts_with("Bearer ")) return std::nullopt;
    // 7 is the length of "Bearer ". The scheme is compared with its case, so "bearer" is no token.
    auto it = id_tokens_.find(h.substr(7));
    if (it == id_tokens_.end()) return std::nullopt;
    return it->second;
  }

  static Reply unauthenticated() {
    return json_reply(401, service_error(401,
                                         "Request had invalid authentication credentials. Expected OAuth 2 access "
                                         "token, login cookie or other valid authentication credential.",
                                         "UNAUTHENTICATED"));
  }
  static Reply denied() {
    return json_reply(403, service_error(403, "Missing or insufficient permissions.", "PERMISSION_DENIED"));
  }

  // Segments of a relative path; none when one is empty, "." or "..", holds "/" or is malformed.
  static std::optional<DocPath> split_path(std::string_view rel) {
    DocPath out;
    while (!rel.empty()) {
      std::size_t slash = rel.find('/');
      auto seg = decode_segment(rel.substr(0, slash));
      // Tested after decoding, so "%2E%2E" is refused as ".." and "a%2Fb" as a segment holding a
      // slash. Without that, a stored segment could not be told from two when names are joined
      // with '/'.
      if (!seg || seg->empty() || *seg == "." || *seg == ".." || seg->find('/') != std::string::npos) {
        return std::nullopt;
      }
      out.push_back(std::move(*seg));
      if (slash == std::string_view::npos) break;
      rel = rel.substr(slash + 1);
      // A trailing slash, as in "users/u1/", is refused. An empty input gives an empty list
      // instead, which the callers test for.
      if (rel.empty()) return std::nullopt;
    }
    return out;
  }

  // Each person reaches only users/<their uid>/...
  static bool owns(const std::string& uid, const DocPath& p) { return p.size() >= 2 && p[0] == "users" && p[1] == uid; }

  Reply documents(const httplib::Request& rq, std::string_view rest, const Pairs& query) {
    // The token is looked at before the path, so without a valid one the answer is 401 whatever
    // was asked for.
    auto uid = bearer(rq);
    if (!uid) return unauthenticated();
    // The names are in the body here, so commit makes the ownership check itself for each write.
    if (rest == ":commit" && rq.method == "POST") return commit(rq, *uid);
    if (!rest.starts_with("/")) return json_reply(404, service_error(404, "Not Found", "NOT_FOUND"));
    auto path = split_path(rest.substr(1));
    if (!path || path->empty()) return bad_request("Invalid document path.");
    // Checked before any lookup, so the answer for another person's document does not tell whether
    // it exists.
    if (!owns(*uid, *path)) return denied();
    // Collections and documents alternate: "users/u1/notes" has 3 segments and is a collection,
    // "users/u1/notes/n1" has 4 and is a document.
    if (path->size() % 2 == 1) {
      if (rq.method == "GET") return list(*path, query);
      return bad_request("A collection cannot be written.");
    }
    if (rq.method == "GET") {
      auto it = docs_.find(*path);
      if (it == docs_.end()) {
        return json_reply(404, service_error(404, fmt::format("Document \"{}\" not found.", full_name(*path)),
                                             "NOT_FOUND"));
      }
      return json_reply(200, document_json(it->first, it->second));
    }
    if (rq.method == "PATCH") return patch(*path, rq.body);
    if (rq.method == "DELETE") {
      // Deleting a document that is not there succeeds as well.
      docs_.erase(*path);
      return json_reply(200, Object{});
    }
    return bad_request("Unsupported method.");
  }

  Reply list(const DocPath& coll, const Pairs& query) {
    std::uint64_t size = 100;
    if (auto s = lookup(query, "pageSize")) {
      char* end = nullptr;
      size = std::strtoull(s->c_str(), &end, 10);
      // The test for an empty text is needed because strtoull then stops at once on the terminator
      // and looks successful. Numbers are brought into range, not refused: 0 becomes 1 and 500
      // becomes 100.
      if (s->empty() || *end != '\0') return bad_request("Invalid value for pageSize.");
      size = std::clamp<std::uint64_t>(size, 1, 100);
    }
    // A page token names the id the previous page ended with, in standard base64 so that
    // it holds the characters a client has to encode.
    std::string after;
    if (auto t = lookup(query, "pageToken"); t && !t->empty()) {
      auto raw = encoding::base64_decode(*t);
      // The leading '>' marks a token made below; for a page that ended with "n2" the decoded text
      // is ">n2".
      if (!raw || raw->empty() || (*raw)[0] != '>') return bad_request("Invalid page token.");
      after.assign(raw->begin() + 1, raw->end());
    }
    Value::Array page;
    std::string last;
    bool more = false;
    // docs_ is sorted segment by segment, so everything below a collection stands together from
    // lower_bound on, and the first path without the prefix ends the search.
    for (auto it = docs_.lower_bound(coll); it != docs_.end(); ++it) {
      const DocPath& p = it->first;
      if (p.size() < coll.size() || !std::equal(coll.begin(), coll.end(), p.begin())) break;
      // Passes over documents of nested collections and those on earlier pages. The id is compared
      // by order, so paging goes on correctly even if the document the token names has been
      // deleted.
      if (p.size() != coll.size() + 1 || (!after.empty() && p.back() <= after)) continue;
      // One more match after a full page proves there is a next one. With size 2 and n1, n2, n3,
      // the page holds n1 and n2 and the token names n2; with n1 and n2 alone there is no token.
      if (page.size() == size) {
        more = true;
        break;
      }
      page.push_back(document_json(p, it->second));
      last = p.back();
    }
    Object reply;
    // An empty page has no "documents" member at all, so a client must not count on it.
    if (!page.empty()) reply["documents"] = Value(std::move(page));
    if (more) {
      std::string raw = ">" + last;
      reply["nextPageToken"] =
          encoding::base64_encode({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
    }
    return json_reply(200, Value(std::move(reply)));
  }

  // The typed value kinds a field may hold; integers are kept as decimal text.
  static std::optional<Value> typed_value(const Value& v) {
    const Object* o = v.if_object();
    // A value is an object with exactly one member, whose name is its kind, such as
    // {"stringValue": "x"}.
    if (!o || o->size() != 1) return std::nullopt;
    const auto& [kind, inner] = *o->begin();
    if (kind == "stringValue" || kind == "timestampValue") {
      if (!inner.if_string()) return std::nullopt;
    } else if (kind == "booleanValue") {
      if (!inner.if_bool()) return std::nullopt;
    } else if (kind == "doubleValue") {
      if (!inner.is_null() && !inner.if_float() && !inner.if_unsigned() && !inner.if_signed()) return std::nullopt;
    } else if (kind == "integerValue") {
      // A JSON number is taken too and stored as text, so 5 is read back as "5".
      if (const std::uint64_t* u = inner.if_unsigned()) return Object{{kind, std::to_string(*u)}};
      if (const std::int64_t* s = inner.if_signed()) return Object{{kind, std::to_string(*s)}};
      const std::string* t = inner.if_string();
      if (!t) return std::nullopt;
      char* end = nullptr;
      // strtoll sets errno on overflow but does not clear it, so an older error would otherwise
      // refuse a good number.
      errno = 0;
      long long n = std::strtoll(t->c_str(), &end, 10);
      // Printing the number again must give the same text, which refuses "007", "-0" and " 5". One
      // above the 64-bit maximum is caught by errno.
      if (t->empty() || *end != '\0' || errno != 0 || (*t)[0] == '+' || std::to_string(n) != *t) return std::nullopt;
    } else if (kind != "nullValue") {
      // Kinds not named above, such as arrayValue and mapValue, are refused.
      return std::nullopt;
    }
    return v;
  }

  Reply patch(const DocPath& path, const std::string& body) {
    auto v = json::parse<Value>(body);
    const Value* fields = v && v->if_object() ? v->find("fields") : nullptr;
    if (!fields || !fields->if_object()) return bad_request("Invalid JSON payload received: expected {\"fields\": {...}}.");
    // The fields are gathered here first, so one bad value refuses the request and leaves the
    // stored document as it was.
    Object stored;
    for (const auto& [name, value] : *fields->if_object()) {
      auto typed = typed_value(value);
      if (!typed) return bad_request(fmt::format("Invalid value at 'document.fields[{}]'.", name));
      stored[name] = std::move(*typed);
    }
    std::string now = now_text();
    // Makes the document if it is missing. The fields are then replaced as a whole, not merged: a
    // field absent from the request is gone afterwards, while create_time stays.
    Document& d = docs_[path];
    if (d.create_time.empty()) d.create_time = now;
    d.update_time = now;
    d.fields = Value(std::move(stored));
    return json_reply(200, document_json(path, d));
  }

  Reply commit(const httplib::Request& rq, const std::string& uid) {
    auto v = json::parse<Value>(rq.body);
    const Value* writes = v && v->if_object() ? v->find("writes") : nullptr;
    if (!writes || !writes->if_array()) return bad_request("Invalid JSON payload received: expected writes.");
    std::string prefix = full_name({}) + "/";
    struct Planned {
      DocPath path;
      std::vector<std::string> stamped;
    };
    // Two passes: the first checks each write and only plans it, the second stores. An error in
    // the third write thus leaves the first two undone as well.
    std::vector<Planned> plan;
    for (const Value& w : *writes->if_array()) {
      const Value* update = w.find("update");
      const Value* name = update ? update->find("name") : nullptr;
      if (!name || !name->if_string() || !name->if_string()->starts_with(prefix)) return bad_request("Invalid write.");
      auto path = split_path(std::string_view(*name->if_string()).substr(prefix.size()));
      if (!path || path->empty() || path->size() % 2 != 0) return bad_request("Invalid document name.");
      if (!owns(uid, *path)) return denied();
      Planned p{*path, {}};
      if (const Value* t = w.find("updateTransforms"); t && t->if_array()) {
        for (const Value& x : *t->if_array()) {
          const Value* field = x.find("fieldPath");
          const Value* server = x.find("setToServerValue");
          // The one transform taken is stamping a field with the time of the commit.
          if (!field || !field->if_string() || !server || server->if_string() == nullptr ||
              *server->if_string() != "REQUEST_TIME") {
            return bad_request("Invalid transform.");
          }
          p.stamped.push_back(*field->if_string());
        }
      }
      const Value* current = w.find("currentDocument");
      const Value* exists = current ? current->find("exists") : nullptr;
      // {"exists": false} asks for a creation only; a document already stored turns the whole
      // commit down with 409.
      if (exists && exists->if_bool() && !*exists->if_bool() && docs_.count(*path)) {
        return json_reply(409, service_error(409, fmt::format("Document already exists: {}", *name->if_string()),
                                             "ALREADY_EXISTS"));
      }
      plan.push_back(std::move(p));
    }
    // Read once, so the documents of one commit share a single update time, which is also the
    // commitTime.
    std::string now = now_text();
    Value::Array results;
    for (const Planned& p : plan) {
      Object fields;
      Value::Array transforms;
      for (const std::string& f : p.stamped) {
        fields[f] = Object{{"timestampValue", now}};
        transforms.push_back(Object{{"timestampValue", now}});
      }
      Document& d = docs_[p.path];
      if (d.create_time.empty()) d.create_time = now;
      d.update_time = now;
      d.fields = Value(std::move(fields));
      // One result for each write, in the order of the request, so a client can match them by
      // position.
      results.push_back(Object{{"updateTime", now}, {"transformResults", Value(std::move(transforms))}});
    }
    return json_reply(200, Object{{"writeResults", Value(std::move(results))}, {"commitTime", now}});
  }

  // --- the routes tests drive the service by ---

  Value served_list() const {
    // Expects mu_ to be held by the caller: requests_json takes it, and for /_test/requests serve
    // already has it.
    Value::Array list;
    for (const Served& s : served_) {
      list.push_back(Object{{"method", s.method}, {"path", s.target}, {"status", static_cast<std::int64_t>(s.status)}});
    }
    return Value(std::move(list));
  }

  Reply test_route(const httplib::Request& rq, std::string_view path) {
    // A missing member and one that is not a string both become "", which the routes below treat
    // as not given.
    auto text = [](const Value* v) { return v && v->if_string() ? *v->if_string() : std::string(); };
    if (rq.method == "GET" && path == "/_test/requests") return json_reply(200, served_list());
    if (rq.method == "GET" && path == "/_test/held") {
      // Taken inside mu_. wait_while_held takes hold_mu_ without mu_, and a waiting request gives
      // it up while it sleeps, so this does not block.
      std::lock_guard lock(hold_mu_);
      return json_reply(200, Object{{"waiting", static_cast<std::uint64_t>(waiting_)}});
    }
    if (rq.method == "GET" && path == "/_test/secrets") {
      Value::Array list(secrets_.begin(), secrets_.end());
      return json_reply(200, Value(std::move(list)));
    }
    if (rq.method != "POST") return json_reply(404, service_error(404, "Not Found", "NOT_FOUND"));
    // An empty body counts as {}, so routes that need no input, such as /_test/expire, can be
    // posted to without one.
    auto body = rq.body.empty() ? Result<Value>(Value(Object{})) : json::parse<Value>(rq.body);
    if (!body || !body->if_object()) return bad_request("a JSON object is expected");
    const Value& b = *body;
    if (path == "/_test/person") {
      Person p;
      p.uid = text(b.find("uid"));
      p.email = text(b.find("email"));
      p.name = text(b.find("name"));
      p.picture = text(b.find("picture"));
      // The uid has to fit in one path segment, as owns compares it with the second one; a decoded
      // segment never holds a '/'.
      if (p.uid.empty() || p.uid.find('/') != std::string::npos) return bad_request("a uid without '/' is needed");
      // Applies to codes given out from now on; existing codes and tokens keep the person they
      // were made with.
      person_ = std::move(p);
      return json_reply(200, Object{});
    }
    if (path == "/_test/fail") {
      if (const Value* c = b.find("clear"); c && c->if_bool() && *c->if_bool()) {
        scripts_.clear();
        return json_reply(200, Object{});
      }
      Script s;
      s.method = text(b.find("method"));
      s.path = text(b.find("path"));
      s.error = text(b.find("error"));
      s.body = text(b.find("body"));
      if (const Value* st = b.find("status"); st && st->if_unsigned()) s.status = static_cast<int>(*st->if_unsigned());
      if (const Value* n = b.find("count"); n && n->if_unsigned()) s.count = *n->if_unsigned();
      if (const Value* n = b.find("skip"); n && n->if_unsigned()) s.skip = *n->if_unsigned();
      // Members left out keep the defaults of Script, so a path alone means one reply with status
      // 500.
      if (!s.path.starts_with("/") || s.status < 100 || s.status > 599) return bad_request("a path and a status");
      scripts_.push_back(std::move(s));
      return json_reply(200, Object{});
    }
    if (path == "/_test/revoke") {
      std::string uid = text(b.find("uid")), token = text(b.find("refresh_token"));
      std::uint64_t n = 0;
      for (auto& [t, r] : refresh_) {
        // Either the uid or one token selects; an empty one selects nothing. The count includes
        // entries that were revoked before. ID tokens already issued are not touched.
        if ((!uid.empty() && r.person.uid == uid) || (!token.empty() && t == token)) {
          r.revoked = true;
          ++n;
        }
      }
      return json_reply(200, Object{{"revoked", n}});
    }
    if (path == "/_test/rotate") {
      const Value* on = b.find("on");
      // Anything but {"on": true} turns rotation off, an empty body included.
      rotate_ = on && on->if_bool() && *on->if_bool();
      return json_reply(200, Object{});
    }
    if (path == "/_test/hold") {
      Script s;
      s.method = text(b.find("method"));
      s.path = text(b.find("path"));
      if (!s.path.starts_with("/")) return bad_request("a path is needed");
      std::lock_guard lock(hold_mu_);
      hold_ = std::move(s);
      // An earlier release leaves this true; without the reset the next held request would pass
      // its wait at once.
      released_ = false;
      return json_reply(200, Object{});
    }
    if (path == "/_test/release") {
      std::lock_guard lock(hold_mu_);
      // Also drops a hold that has not caught a request yet.
      hold_.reset();
      released_ = true;
      hold_cv_.notify_all();
      return json_reply(200, Object{});
    }
    if (path == "/_test/expire") {
      // Documents then answer 401 for the old ID tokens, while refresh tokens stay good, so a
      // client can be tested renewing its sign-in.
      id_tokens_.clear();
      return json_reply(200, Object{});
    }
    return json_reply(404, service_error(404, "Not Found", "NOT_FOUND"));
  }

  ServiceConfig config_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string url_;
  std::once_flag stopped_;
  std::mutex wait_mu_;
  std::condition_variable wait_cv_;
  // Guarded by wait_mu_, and never set back: a stopped service cannot be started again.
  bool done_ = false;

  mutable std::mutex mu_;  // everything below
  Person person_;
  std::map<std::string, Grant> grants_;
  std::map<std::string, GoogleToken> google_tokens_;
  std::map<std::string, Refresh> refresh_;
  std::map<std::string, std::string> id_tokens_;  // ID token to uid
  // The order of the keys matters: list walks it to find a collection and to go on after a page.
  std::map<DocPath, Document> docs_;
  std::vector<Script> scripts_;
  std::vector<Served> served_;
  std::vector<std::string> secrets_;
  std::chrono::system_clock::time_point last_time_{};
  bool rotate_ = false;  // renewals hand out a new refresh token

  // Taken alone, or inside mu_.
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  std::optional<Script> hold_;  // guarded by hold_mu_: the next request to hold
  int waiting_ = 0;             // guarded by hold_mu_: requests held now
  bool released_ = false;       // guarded by hold_mu_
};

}  // namespace

Result<std::unique_ptr<Service>> Service::start(ServiceConfig config) {
  // sodium_init returns 1 when it has already run in this process, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return Error("could not start the random generator");
  // Made on the heap before it listens; handing the pointer on later does not move the object the
  // listening thread works on.
  auto s = std::make_unique<ServiceImpl>(std::move(config));
  SK_CHECK(s->listen());
  return std::unique_ptr<Service>(std::move(s));
}

}  // namespace sk::account_service
