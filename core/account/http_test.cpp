#include "core/account/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "core/account/testing.h"
#include "core/kit/task.h"

namespace sk::account {
namespace {

using testing::LocalServer;

TEST(HttpClient, SendsMethodHeadersAndBodyWithTheProgramsAgent) {
  LocalServer srv;
  std::string seen_agent, seen_type, seen_body, seen_method;
  auto record = [&](const httplib::Request& rq, httplib::Response& rs) {
    seen_agent = rq.get_header_value("User-Agent");
    seen_type = rq.get_header_value("Content-Type");
    seen_body = rq.body;
    seen_method = rq.method;
    rs.status = 201;
    rs.set_header("X-Answer", "42");
    rs.set_content("made", "text/plain");
  };
  srv.server().Post("/p", record);
  srv.server().Patch("/p", record);
  srv.server().Delete("/p", record);
  srv.server().Get("/p", record);
  auto client = account_http_client();
  EXPECT_EQ(client->user_agent(), "Skerrivale/0.1.13");

  for (std::string method : {"POST", "PATCH", "DELETE", "GET"}) {
    HttpRequest rq{.method = method, .url = srv.url("/p")};
    if (method != "GET") {
      rq.body = "a=1&b=2";
      rq.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    }
    auto r = client->send(rq);
    ASSERT_TRUE(r.ok()) << method << ": " << r.error().to_string();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, "made");
    EXPECT_EQ(r->header("x-answer"), "42");
    EXPECT_EQ(seen_method, method);
    EXPECT_EQ(seen_agent, "Skerrivale/0.1.13");
    EXPECT_EQ(seen_body, rq.body) << method;
  }
}

TEST(HttpClient, AnyStatusIsAResponse) {
  LocalServer srv;
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& rs) {
    rs.status = 404;
    rs.set_content(R"({"error":{"message":"NOT_FOUND"}})", "application/json");
  });
  auto r = account_http_client()->send({.url = srv.url("/missing")});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(service_error_text(r->body, r->status), "NOT_FOUND");
}

TEST(HttpClient, BodyPiecesAreReportedAsTheyGo) {
  LocalServer srv;
  std::size_t got = 0;
  srv.server().Post("/up", [&](const httplib::Request& rq, httplib::Response& rs) {
    got = rq.body.size();
    rs.set_content("ok", "text/plain");
  });
  HttpRequest rq{.method = "POST", .url = srv.url("/up"), .body = std::string(200'000, 'x')};
  rq.headers.push_back({"Content-Type", "application/zip"});
  std::vector<std::uint64_t> offsets;
  rq.on_sent = [&](std::uint64_t sent) { offsets.push_back(sent); };
  auto r = account_http_client()->send(rq);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(got, 200'000u);
  ASSERT_FALSE(offsets.empty());
  EXPECT_EQ(offsets.back(), 200'000u);
  std::uint64_t prev = 0;
  for (std::uint64_t o : offsets) {
    EXPECT_GT(o, prev);
    EXPECT_LE(o - prev, 65'536u);
    prev = o;
  }
}

TEST(HttpClient, RepliesAbove16MiBAreATransportError) {
  LocalServer srv;
  const std::size_t limit = kMaxReplyBytes;
  srv.server().Get("/exact", [&](const httplib::Request&, httplib::Response& rs) {
    rs.set_content(std::string(limit, 'a'), "text/plain");
  });
  srv.server().Get("/sized", [&](const httplib::Request&, httplib::Response& rs) {
    rs.set_content(std::string(limit + 1, 'a'), "text/plain");
  });
  // Chunked: no length up front, so only the count of bytes received can stop it.
  srv.server().Get("/endless", [](const httplib::Request&, httplib::Response& rs) {
    rs.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      static const std::string piece(1 << 16, 'b');
      return sink.write(piece.data(), piece.size());
    });
  });
  auto client = account_http_client();
  auto exact = client->send({.url = srv.url("/exact")});
  ASSERT_TRUE(exact.ok()) << exact.error().to_string();
  EXPECT_EQ(exact->body.size(), limit);
  for (const char* path : {"/sized", "/endless"}) {
    auto r = client->send({.url = srv.url(path)});
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error().message(), "the reply is larger than 16 MiB") << path;
  }
}

TEST(HttpClient, SecretsGoOnlyOverTlsOrToLoopback) {
  struct Case { const char* url; bool may; };
  for (Case c : {Case{"https://oauth2.googleapis.com/token", true}, {"http://127.0.0.1:5/x", true},
                 {"http://127.9.8.7/x", true}, {"http://[::1]:80/", true},
                 {"http://localhost/x", false}, {"http://example.com/", false},
                 {"http://127.0.0.1.example.com/", false}, {"http://[::ffff:10.0.0.1]/", false},
                 {"HTTP://10.0.0.1/", false}, {"ftp://127.0.0.1/", false}, {"not a url", false},
                 {"http://user@127.0.0.1/", true}}) {
    EXPECT_EQ(may_carry_secret(c.url), c.may) << c.url;
  }
  // Refused before any connection is tried (TEST-NET-1 is never reached).
  auto r = account_http_client()->send(
      {.method = "POST", .url = "http://192.0.2.1:8080/token?x=1", .body = "code=abc", .carries_secret = true});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "refusing to send a token to http://192.0.2.1:8080 without TLS");
}

TEST(HttpClient, AClearTextSecretNeverGoesThroughAProxy) {
  LocalServer proxy, origin;
  std::atomic<int> proxied{0};
  proxy.server().set_error_handler([&](const httplib::Request&, httplib::Response& rs) {
    ++proxied;
    rs.status = 502;
  });
  origin.server().Post("/t", [](const httplib::Request&, httplib::Response& rs) { rs.set_content("ok", "text/plain"); });
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto client = account_http_client();
  auto secret = client->send({.method = "POST", .url = origin.url("/t"), .body = "t=1", .carries_secret = true});
  auto plain = client->send({.method = "POST", .url = origin.url("/t"), .body = "t=1"});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(secret.ok());
  EXPECT_EQ(secret->body, "ok");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(proxied, plain->status == 502 ? 1 : 0) << "the environment's proxy is the default otherwise";
}

// A handler that holds its reply until released, so the client is caught mid-exchange.
struct Stall {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  void wait_entered() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return entered; });
  }
  void release() {
    std::lock_guard l(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(HttpClient, AnExchangeStopsWhenAbortedOrOutOfTime) {
  LocalServer srv;
  Stall stall;
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& rs) {
    std::unique_lock l(stall.mu);
    stall.entered = true;
    stall.cv.notify_all();
    stall.cv.wait(l, [&] { return stall.released; });
    rs.set_content("late", "text/plain");
  });
  auto client = account_http_client();

  std::atomic<bool> abort{false};
  std::thread aborter([&] {
    stall.wait_entered();
    abort = true;
  });
  auto aborted = client->send({.url = srv.url("/slow")}, &abort);
  aborter.join();
  ASSERT_FALSE(aborted.ok());
  EXPECT_EQ(aborted.error().message(), "the request was aborted");

  auto timed = client->send({.url = srv.url("/slow"), .timeout = std::chrono::milliseconds(50)});
  ASSERT_FALSE(timed.ok());
  EXPECT_EQ(http_failure_kind(timed.error()), HttpFailure::TimedOut) << timed.error().to_string();
  stall.release();
}

TEST(HttpClient, AFailedConnectionSaysSo) {
  // A port held bound and never listened on: a port merely freed could be taken meanwhile by a
  // server of another test.
  asio::io_context io;
  asio::ip::tcp::socket held(io);
  held.open(asio::ip::tcp::v4());
  held.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = held.local_endpoint().port();
  auto r = account_http_client()->send({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(http_failure_kind(r.error()), HttpFailure::NoConnection) << r.error().to_string();
}

TEST(HttpClient, AsyncSendRunsOffTheExecutor) {
  LocalServer srv;
  srv.server().Get("/a", [](const httplib::Request&, httplib::Response& rs) { rs.set_content("x", "text/plain"); });
  auto rt = kit::Runtime::start("sk-http-test", 1);
  ASSERT_TRUE(rt.ok());
  auto client = account_http_client();
  std::optional<Result<HttpResponse>> got;
  (*rt)->block_on([](HttpClientHandle c, std::string url, std::optional<Result<HttpResponse>>& out)
                      -> asio::awaitable<void> {
    HttpRequest rq{.url = std::move(url)};
    out.emplace(co_await c->async_send(std::move(rq)));
  }(
                          client, srv.url("/a"), got));
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ((*got)->body, "x");
}

TEST(ServiceErrorText, TheErrorMessageElseTheStatusLine) {
  struct Case { const char* body; int status; const char* text; };
  for (Case c : {Case{R"({"error":{"message":"TOKEN_EXPIRED"}})", 400, "TOKEN_EXPIRED"},
                 {R"({"error":{"message":""}})", 400, "400 Bad Request"},
                 {R"({"error":"TOKEN_EXPIRED"})", 400, "400 Bad Request"},
                 {R"({"error":{"message":7}})", 400, "400 Bad Request"},
                 {"", 400, "400 Bad Request"},
                 {"<html>", 400, "400 Bad Request"},
                 {"[1]", 404, "404 Not Found"},
                 {"", 599, "599 <unknown status code>"},
                 {"", 503, "503 Service Unavailable"}}) {
    EXPECT_EQ(service_error_text(c.body, c.status), c.text) << c.body;
  }
}

}  // namespace
}  // namespace sk::account
