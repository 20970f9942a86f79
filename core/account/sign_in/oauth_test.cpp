/*
 * Covers the sign-in in two layers. The first tests call the pure helpers with fixed texts. The
 * later ones use SignInRun, which runs the whole sign-in on another thread against a local token
 * endpoint, while browse plays the browser on the listener's port. The order there is to set the
 * endpoint's reply, call start, wait for opened to learn the port and state, send redirects, then
 * collect done. Time limits run on a manual clock, so they pass only when a test advances it.
 */
#include "core/account/sign_in/oauth.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "core/account/testing.h"

namespace sk::account {
namespace {

using testing::LocalServer;
using testing::run;
using Tcp = asio::ip::tcp;

// A published pair catches a hex or padded encoding, which a check of the function against itself
// would miss.
TEST(Pkce, TheChallengeOfRfc7636AppendixB) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, TokensAre43UrlCharactersAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string t = random_url_token();
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << t;
    // With 256 random bits a repeat among 64 tokens is practically impossible, so one would point
    // to a broken source.
    EXPECT_TRUE(seen.insert(t).second);
  }
}

TEST(AcceptErrors, PassingOnesAreRetriedOthersEndTheSignIn) {
  for (int e : {ECONNABORTED, EINTR, EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
    EXPECT_TRUE(accept_error_passes(std::error_code(e, std::system_category()))) << e;
    EXPECT_TRUE(accept_error_passes(std::error_code(e, asio::system_category()))) << e;
  }
  EXPECT_TRUE(accept_error_passes(asio::error::connection_aborted));
  EXPECT_TRUE(accept_error_passes(asio::error::no_descriptors));
  for (int e : {EBADF, EINVAL, ENOTSOCK, EPERM}) {
    EXPECT_FALSE(accept_error_passes(std::error_code(e, std::system_category()))) << e;
  }
  // This is what a cancelled accept returns; if it counted as passing, it would look like
  // something to retry.
  EXPECT_FALSE(accept_error_passes(asio::error::operation_aborted));
}

TEST(RedirectQuery, PairsDecodedInOrderWithRepeats) {
  using P = QueryPairs;
  struct Case { const char* target; P pairs; };
  // The odd cases: "%zz" is no valid escape and stays as written, empty pieces vanish, a key or a
  // value may be empty, and the lone byte FF becomes U+FFFD while C3 A9 before it stays a
  // character.
  const Case cases[] = {
      {"/?code=a+b%2Fc&state=s", P{{"code", "a b/c"}, {"state", "s"}}},
      {"/x?a=%zz&&b&=v&c=1=2", P{{"a", "%zz"}, {"b", ""}, {"", "v"}, {"c", "1=2"}}},
      {"/no-query", P{}},
      {"/?", P{}},
      {"/?s=1&s=2&State=3", P{{"s", "1"}, {"s", "2"}, {"State", "3"}}},
      {"/?k=%C3%A9%FF", P{{"k", "\xc3\xa9\xef\xbf\xbd"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_redirect_query(c.target), c.pairs) << c.target;
  EXPECT_EQ(find_pair(parse_redirect_query("/?s=1&s=2"), "s"), "1");
  // A key without "=" is present with an empty value; on the next line the capital letter makes it
  // a different key, so nothing is found.
  EXPECT_EQ(find_code_pair(parse_redirect_query("/?code")), "");
  EXPECT_EQ(find_code_pair(parse_redirect_query("/?Code=1")), std::nullopt);
}

// 43 characters, as long as a real token.
const std::string kState = "S23456789012345678901234567890123456789012X";
std::string title_of(const std::string& page) {
  const auto a = page.find("<title>") + 7;
  return page.substr(a, page.find("</title>") - a);
}

TEST(RedirectAnswer, PageAndOutcomeByStateAndPairs) {
  // Differs in the last character alone, so a comparison that stopped early would be caught.
  const std::string other = kState.substr(0, 42) + "Y";
  // With both code and error unset, the line must get a page but no outcome.
  struct Case {
    std::string line;
    std::string title;
    std::optional<std::string> code;
    std::optional<std::string> error;
  };
  // Among these, the first of two states counts, "code" without a value is still a code, and an
  // error beats a code. The last two split words at tabs and at U+2003, and the tab line shows
  // that the protocol word may be missing.
  const Case cases[] = {
      {"GET /?state=" + kState + "&code=a+b%2Fc HTTP/1.1", "Signed in", "a b/c", {}},
      {"GET /?state=" + other + "&code=a HTTP/1.1", "Sign-in could not be verified", {}, {}},
      {"GET /?code=a HTTP/1.1", "Sign-in could not be verified", {}, {}},
      {"GET /?error=access_denied HTTP/1.1", "Sign-in could not be verified", {}, {}},
      {"GET /favicon.ico HTTP/1.1", "Skerrivale", {}, {}},
      {"GET /?state=" + kState + " HTTP/1.1", "Skerrivale", {}, {}},
      {"GET /?state=" + kState + "&error=access_denied HTTP/1.1", "Sign-in was cancelled", {}, "sign-in was declined"},
      {"GET /?state=" + kState + "&error=server_error&code=c HTTP/1.1", "Sign-in was cancelled", {},
       "Google refused the sign-in: server_error"},
      {"GET /?state=" + kState + "&state=x&code HTTP/1.1", "Signed in", "", {}},
      {"GET /?State=" + kState + "&code=1 HTTP/1.1", "Sign-in could not be verified", {}, {}},
      {"POST\t\t/?state=" + kState + "&code=z", "Signed in", "z", {}},
      {"GET\xe2\x80\x83/?state=" + kState + "&code=z HTTP/1.1", "Signed in", "z", {}},
  };
  for (const Case& c : cases) {
    auto a = answer_redirect(c.line, kState);
    ASSERT_TRUE(a) << c.line;
    EXPECT_EQ(title_of(a->page), c.title) << c.line;
    if (c.code) {
      ASSERT_TRUE(a->outcome && a->outcome->index() == 0) << c.line;
      EXPECT_EQ(std::get<0>(*a->outcome), *c.code);
    } else if (c.error) {
      ASSERT_TRUE(a->outcome && a->outcome->index() == 1) << c.line;
      EXPECT_EQ(std::get<1>(*a->outcome).to_string(), *c.error);
    } else {
      EXPECT_FALSE(a->outcome) << c.line;
    }
  }
  // No second word means no answer at all, not a waiting page.
  for (const char* no_target : {"", "GET", "   GET   ", "\xe2\x80\x83"}) EXPECT_FALSE(answer_redirect(no_target, kState));
}

TEST(RedirectAnswer, RefusalsAreCleanedAndCut) {
  EXPECT_EQ(google_refusal("bad\x01thing\nhere\x7f").to_string(), "Google refused the sign-in: bad thing here ");
  const std::string long_value = std::string(150, 'a') + std::string(100, 'b');
  // 150 of the a's and 50 of the b's make up the 200 characters kept of 250.
  EXPECT_EQ(google_refusal(long_value).message(),
            "Google refused the sign-in: " + std::string(150, 'a') + std::string(50, 'b'));
  // 28 is the length of "Google refused the sign-in: ".
  EXPECT_EQ(google_refusal(std::string(300, 'e') + "\xc3\xa9").message().size(), 28u + 200u);
}

TEST(SignInPage, TheReplyCarriesThePageAndItsLength) {
  const std::string page = sign_in_page("Signed in", "Done.");
  EXPECT_TRUE(page.starts_with("<!doctype html><meta charset=\"utf-8\"><title>Signed in</title><body style=\""));
  EXPECT_TRUE(page.ends_with("<h1 style=\"font-size:20px;margin:0 0 8px\">Signed in</h1><p style=\"margin:0;opacity:.7\">Done.</p></main>"));
  const std::string reply = sign_in_reply(page);
  // The length is that of the page alone, in bytes, without the headers.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(reply, head + page);
}

TEST(AuthorisationUrl, PiecesInOrderEachValueEncoded) {
  EXPECT_EQ(authorisation_url("https://a.example/o/oauth2/v2/auth", "id 1", "http://127.0.0.1:80", "ch", "st"),
            "https://a.example/o/oauth2/v2/auth?client_id=id%201&redirect_uri=http%3A%2F%2F127.0.0.1%3A80"
            "&response_type=code&scope=openid%20email%20profile&code_challenge=ch"
            "&code_challenge_method=S256&state=st&prompt=select_account");
  // The last field is the client secret. Empty, it must leave no client_secret in the body; set
  // below, it comes last and encoded.
  FirebaseSettings s{"p", "k", "cid", ""};
  EXPECT_EQ(token_request_body({"c/1", "v", "http://127.0.0.1:9"}, s),
            "code=c%2F1&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A9&grant_type=authorization_code"
            "&code_verifier=v");
  s.client_secret = "sec ret";
  EXPECT_TRUE(token_request_body({"c", "v", "r"}, s).ends_with("&code_verifier=v&client_secret=sec%20ret"));
}

// What a browser does at the listener: sends bytes (and, unless `stay`, ends its stream),
// then reads until the listener closes.
std::string browse(int port, const std::string& bytes, bool stay = false) {
  asio::io_context io;
  Tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(port)}, ec);
  // Tells a closed port from a connection that was accepted and then closed without a reply, which
  // gives an empty string.
  if (ec) return "refused";
  asio::write(s, asio::buffer(bytes), ec);
  // Ends just the sending side, so the listener sees the end of the stream while the reply can
  // still be read.
  if (!stay) s.shutdown(Tcp::socket::shutdown_send, ec);
  std::string got;
  // Reads until the listener closes; that end is reported in ec and the bytes received so far stay
  // in got.
  asio::read(s, asio::dynamic_buffer(got), ec);
  return got;
}

struct Opened {
  std::string url;
  int port = 0;
  std::string state;
  std::string challenge;
};
Opened opened_from(const std::string& url) {
  // The parser looks for the first "?", so a whole address works as well as a request target.
  const QueryPairs q = parse_redirect_query(url);
  Opened o{url, 0, *find_pair(q, "state"), *find_pair(q, "code_challenge")};
  const std::string redirect = *find_pair(q, "redirect_uri");
  o.port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
  return o;
}

// A sign-in running on threads of its own against a token endpoint in the test.
struct SignInRun {
  LocalServer google;
  ManualClock clock;
  // Guards token_bodies, which the server's thread fills. The tests read it after done has given
  // its result, when the exchange is over.
  std::mutex mu;
  std::vector<std::string> token_bodies;
  // Fulfilled from open_page. A promise takes one value, so a second call would throw.
  std::promise<Opened> opened;
  // Declared after the server, the clock and the promise on purpose: a future from std::async
  // waits in its destructor, so the sign-in has ended before those three are destroyed.
  std::future<Result<GoogleIdentity>> done;
  // This, the reply and the secret have to be set before start, which copies the secret and lets
  // the server's thread read the others.
  int token_status = 200;
  std::string token_reply = R"({"id_token":"gid","access_token":"gat","expires_in":3599})";
  std::string client_secret = "csecret";

  void start() {
    google.server().Post("/token", [this](const httplib::Request& rq, httplib::Response& rs) {
      std::lock_guard l(mu);
      token_bodies.push_back(rq.body);
      rs.status = token_status;
      rs.set_content(token_reply, "application/json");
    });
    GoogleSignIn in{account_http_client(), {"p", "k", "cid.apps", client_secret}, google.url("/o/oauth2/v2/auth"),
                    google.url("/token"), &clock, [this](const std::string& url) { opened.set_value(opened_from(url)); }};
    // The sign-in runs to its end on this other thread, leaving the test's thread free to act as
    // the browser.
    done = std::async(std::launch::async, [in = std::move(in)]() mutable { return run(google_loopback_sign_in(std::move(in))); });
  }
  std::string redirect(const Opened& o, const std::string& query) {
    return browse(o.port, "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  // Moves the manual clock on until the sign-in has ended (its deadlines are on it).
  Result<GoogleIdentity> finish_by_time(std::chrono::seconds step) {
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) clock.advance(step);
    return done.get();
  }
};

TEST(GoogleSignIn, TheRedirectCodeIsExchangedWithTheVerifier) {
  SignInRun r;
  r.start();
  const Opened o = r.opened.get_future().get();
  EXPECT_TRUE(o.url.starts_with(r.google.url("/o/oauth2/v2/auth?client_id=cid.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                            std::to_string(o.port) + "&response_type=code")))
      << o.url;
  EXPECT_EQ(o.state.size(), 43u);

  // Changes the last character and picks one that is sure to differ: "B" after "A", otherwise "A".
  const std::string other = o.state.substr(0, 42) + (o.state.back() == 'A' ? "B" : "A");
  const std::string unverified = r.redirect(o, "state=" + other + "&code=wrong");
  EXPECT_NE(unverified.find("<title>Sign-in could not be verified</title>"), std::string::npos);
  // A request without a state, code or error gets the waiting page and leaves the sign-in running.
  EXPECT_NE(r.redirect(o, "").find("<title>Skerrivale</title>"), std::string::npos);

  const std::string reply = r.redirect(o, "state=" + o.state + "&code=a+b%2Fc");
  const auto split = reply.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << reply;
  const std::string page = reply.substr(split + 4);
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(title_of(page), "Signed in");

  auto got = r.done.get();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(o.port);
  EXPECT_EQ(got->redirect_uri, redirect_uri);
  EXPECT_EQ(got->id_token, "gid");
  EXPECT_EQ(got->access_token, "gat");
  ASSERT_EQ(r.token_bodies.size(), 1u) << "the wrong state must not have reached the token endpoint";
  // The form body has the shape of a query, so a "?" in front lets the same parser read it.
  const QueryPairs body = parse_redirect_query("?" + r.token_bodies[0]);
  EXPECT_EQ(find_pair(body, "code"), "a b/c");
  EXPECT_EQ(find_pair(body, "redirect_uri"), redirect_uri);
  EXPECT_EQ(find_pair(body, "client_secret"), "csecret");
  const std::string verifier = *find_pair(body, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_NE(verifier, o.state);
  // Ties the two halves together: the verifier sent to the token endpoint must hash to the
  // challenge in the address opened at the start.
  EXPECT_EQ(code_challenge(verifier), o.challenge);
}

TEST(GoogleSignIn, TokenEndpointRepliesDecideTheIdentity) {
  struct Case {
    int status;
    std::string body;
    std::string secret;
    std::string error;  // empty: success
    // Whether an access token is expected in a successful identity.
    bool access = true;
  };
  // Any 2xx status will do, and an access token that isn't a string is dropped without failing. An
  // "error" that is a plain string gives the status text in place of a message, and a code
  // repeated by the server is hidden.
  const Case cases[] = {
      {201, R"({"id_token":"gid","access_token":"gat"})", "sec-1", ""},
      {200, R"({"id_token":"gid","access_token":5})", "sec-1", "", false},
      {200, R"({"id_token":"gid"})", "", "", false},
      {400, R"({"error":{"message":"invalid_grant"}})", "sec-1", "Google rejected the sign-in: invalid_grant"},
      {400, R"({"error":"invalid_grant"})", "sec-1", "Google rejected the sign-in: 400 Bad Request"},
      {400, R"({"error":{"message":"bad code the-code"}})", "sec-1", "Google rejected the sign-in: bad code [hidden]"},
      {200, "<html>", "sec-1", "Google sent an unreadable reply"},
      {200, R"({"id_token":""})", "sec-1", "Google's reply did not contain an identity"},
      {200, R"({"id_token":1})", "sec-1", "Google's reply did not contain an identity"},
      {200, R"(["id_token"])", "sec-1", "Google's reply did not contain an identity"},
  };
  for (const Case& c : cases) {
    // A fresh run for each case, since a sign-in ends with its first outcome and its port closes.
    SignInRun r;
    r.token_status = c.status;
    r.token_reply = c.body;
    r.client_secret = c.secret;
    r.start();
    const Opened o = r.opened.get_future().get();
    r.redirect(o, "state=" + o.state + "&code=the-code");
    auto got = r.done.get();
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.body << ": " << got.error().to_string();
      EXPECT_EQ(got->access_token.has_value(), c.access) << c.body;
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      EXPECT_EQ(got.error().message(), c.error);
    }
    ASSERT_EQ(r.token_bodies.size(), 1u);
    EXPECT_EQ(r.token_bodies[0].find("client_secret") != std::string::npos, !c.secret.empty()) << r.token_bodies[0];
  }
}

TEST(GoogleSignIn, ARefusalWithTheRightStateEndsTheSignIn) {
  SignInRun r;
  r.start();
  const Opened o = r.opened.get_future().get();
  const std::string reply = r.redirect(o, "state=" + o.state + "&error=access_denied");
  EXPECT_NE(reply.find("<title>Sign-in was cancelled</title>"), std::string::npos);
  auto got = r.done.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "sign-in was declined");
  // A refusal must end the sign-in without a call to the token endpoint.
  EXPECT_TRUE(r.token_bodies.empty());
}

TEST(GoogleSignIn, ABrowserThatNeverComesBackTimesOut) {
  SignInRun r;
  r.start();
  r.opened.get_future().get();
  // One step is the whole wait of 300 s. The clock may move before the deadline is set, so the
  // steps go on until the sign-in has ended.
  auto got = r.finish_by_time(std::chrono::seconds(300));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "sign-in timed out waiting for the browser");
}

// Bad clients get no answer and leave the sign-in waiting for the browser.
TEST(GoogleSignIn, BadClientsAreClosedUnanswered) {
  SignInRun r;
  r.start();
  const Opened o = r.opened.get_future().get();
  const std::string good_line = "GET /?state=" + o.state + "&code=c";
  // "&pad=" takes 5 characters, hence the 5 in the sum that brings the line to exactly 8192.
  const std::string at_limit = good_line + "&pad=" + std::string(8192 - good_line.size() - 5, 'x');
  ASSERT_EQ(at_limit.size(), 8192u);
  EXPECT_EQ(browse(o.port, at_limit + "y\r\n"), "") << "8193 bytes";
  EXPECT_EQ(browse(o.port, std::string(1 << 20, 'G')), "") << "a 1 MiB line";
  EXPECT_EQ(browse(o.port, "GET\r\n"), "") << "no target";
  // The state is right and a code is there, but with no line feed it must not count.
  EXPECT_EQ(browse(o.port, "GET /?state=" + o.state + "&code=cut"), "") << "the stream ends before the line does";

  // A silent client is let go once 10 s have passed on the clock. The clock moves on 10 s at a
  // time, a second apart, so that the handler's wait is armed between two moves however late a
  // busy machine starts it, and the sign-in's own 300 s on that clock are not used up meanwhile.
  auto silent = std::async(std::launch::async, [&] { return browse(o.port, "GET /?state=", true); });
  // At most 20 moves of 10 s make 200 s, which stays under the sign-in's own 300 s.
  for (int i = 0; i < 20 && silent.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i) {
    r.clock.advance(std::chrono::seconds(10));
    silent.wait_for(std::chrono::seconds(1));
  }
  EXPECT_EQ(silent.get(), "");

  // The longest line still counts.
  const std::string reply = browse(o.port, at_limit + "\r\n");
  EXPECT_NE(reply.find("<title>Signed in</title>"), std::string::npos);
  auto got = r.done.get();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
}

TEST(GoogleSignIn, AtMostSixteenHandlersAtOnce) {
  SignInRun r;
  r.start();
  const Opened o = r.opened.get_future().get();
  asio::io_context io;
  std::vector<Tcp::socket> silent;
  const Tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(o.port));
  // Connections that send nothing keep their handlers waiting for a request line, and the manual
  // clock never ends that wait here.
  for (std::size_t i = 0; i < kMaxRedirectHandlers; ++i) {
    silent.emplace_back(io);
    silent.back().connect(at);
  }
  // Accepted in order, so this one finds all sixteen busy.
  const std::string good = "GET /?state=" + o.state + "&code=c HTTP/1.1\r\n\r\n";
  // An empty string, not "refused": the seventeenth connection is accepted and closed at once,
  // though its request is a good one.
  EXPECT_EQ(browse(o.port, good), "");
  // Closing ends each handler's read, which brings the count of live handlers down again.
  for (auto& s : silent) s.close();
  std::string reply;
  while (reply.empty()) reply = browse(o.port, good);  // until a handler has ended
  EXPECT_NE(reply.find("<title>Signed in</title>"), std::string::npos) << reply;
  ASSERT_TRUE(r.done.get().ok());
}

TEST(GoogleSignIn, OnlyTheFirstOutcomeCounts) {
  SignInRun r;
  r.start();
  const Opened o = r.opened.get_future().get();
  // browse returns once the handler has closed the socket, and the outcome is sent just after
  // that.
  r.redirect(o, "state=" + o.state + "&code=first");
  r.redirect(o, "state=" + o.state + "&code=second");  // answered or refused: the listener may be gone
  auto got = r.done.get();
  ASSERT_TRUE(got.ok());
  // A second code must not lead to a second exchange.
  ASSERT_EQ(r.token_bodies.size(), 1u);
  EXPECT_NE(r.token_bodies[0].find("code=first&"), std::string::npos);
  // Once the sign-in has ended the port is closed.
  EXPECT_EQ(browse(o.port, "GET / HTTP/1.1\r\n\r\n"), "refused");
}

}  // namespace
}  // namespace sk::account
