// Internet sharing end to end on loopback: programs here fetch with libcurl through the local
// proxy, whose tunnels go through a paired computer's session to what that computer lends.

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "core/net/net_test_util.h"
#include "core/net/netns_testing.h"
#include "core/net/tunnels/tunnel.h"
#include "core/proxy/curl_testing.h"
#include "core/proxy/server.h"
#include "core/quic/test_util.h"
#include "platform/owner/proxy_check.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using proxy::testing::fetch;
using proxy::testing::intact;
using proxy::testing::settled;

// Alpha's programs reach what Bravo lends; the endpoints and the origin run on a thread of their
// own once connected, while the test thread runs curl.
class Sharing : public ::testing::Test {
 protected:
  static constexpr std::size_t kSize = 64 << 20;
  void SetUp() override {
    testing::log_from_env();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto [sa, sb] = testing::ordered_seeds();
    a_.emplace(io_, "Alpha", sa);
    b_.emplace(io_, "Bravo", sb);
    a_->pair_with(*b_);
    b_->pair_with(*a_);
    a_->serve();
    b_->serve();
    origin_.emplace(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    asio::co_spawn(io_, proxy::testing::origin(*origin_, kSize), asio::detached);
    b_->opts.tunnels.open_ports->write([&](auto& s) { s = {origin_port()}; });
    bool connected = false;
    quic::testing::run(io_, [&]() -> asio::awaitable<void> {
      a_->heard(*b_);
      dial_pass(a_->endpoint, a_->opts, a_->net);
      connected = co_await testing::wait_event(*a_, testing::is_kind<event::Connected>()) &&
                  co_await testing::wait_event(*b_, testing::is_kind<event::Connected>());
    });
    ASSERT_TRUE(connected);
    auto p = proxy::serve_local_port(io_.get_executor(), 0, proxy::mode::Proxy{}, tunnel_opener(a_->net, b_->id()),
                                     proxy::system_owner_check());
    ASSERT_TRUE(p) << p.error().to_string();
    proxy_ = std::move(*p);
    loop_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    if (loop_.joinable()) {
      asio::post(io_, asio::use_future([this] {
        proxy_ = proxy::LocalProxy();
        origin_.reset();
        a_->endpoint.close();
        b_->endpoint.close();
      })).wait();
      work_.reset();
      std::this_thread::sleep_for(50ms);
      io_.stop();
      loop_.join();
    }
  }
  std::uint16_t origin_port() const { return origin_->local_endpoint().port(); }
  struct Via {
    std::string proxy;
    bool tunnel;  // CONNECT
  };
  // Each way fetches the whole body once, and the proxy counts them all.
  void fetch_each_intact(const std::string& url, const std::vector<Via>& ways) {
    for (const Via& w : ways) {
      SCOPED_TRACE(w.proxy + (w.tunnel ? " (CONNECT)" : ""));
      auto f = fetch(url, w.proxy, w.tunnel, 60);
      EXPECT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
      EXPECT_EQ(f.status, 200);
      EXPECT_TRUE(intact(f.body, kSize));
    }
    auto s = settled(*proxy_.stats());
    EXPECT_EQ(s.opened, ways.size());
    EXPECT_GE(s.received, ways.size() * kSize);
    EXPECT_FALSE(s.last_error);
  }
  std::string at() const { return fmt::format("127.0.0.1:{}", proxy_.port()); }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::optional<testing::Computer> a_, b_;
  std::optional<tcp::acceptor> origin_;
  proxy::LocalProxy proxy_;
  std::thread loop_;
};

TEST_F(Sharing, EveryProtocolFetchesThroughTheOtherComputerIntactAndIsCounted) {
  const std::string url = fmt::format("http://localhost:{}/big", origin_port());
  fetch_each_intact(url, {{"http://" + at(), false},
                          {"http://" + at(), true},
                          {"socks4a://" + at(), false},
                          {"socks5h://" + at(), false}});
}

// The lender is the guard: its own sentence for a port it keeps closed, sharing switched off for
// any other host, and never its own addresses even with sharing on.
TEST_F(Sharing, TheLenderTurnsAwayWhatItDoesNotLend) {
  const std::string proxy = "http://" + at();
  auto closed = fetch("http://localhost:9/", proxy);
  EXPECT_EQ(closed.status, 403);
  EXPECT_EQ(closed.body,
            "Port 9 on Bravo is not open to other computers; it can be opened under Settings → Port forwards on "
            "Bravo.\n");

  auto off = fetch("http://example.invalid/", proxy);
  EXPECT_NE(off.status, 200);
  EXPECT_NE(off.body.find("Internet sharing is switched off on Bravo."), std::string::npos) << off.body;

  // By another name than "localhost" (SOCKS4 carries only addresses) the open port is an
  // internet target, and an address of the lender's own even with sharing on.
  const std::string own = fmt::format("http://127.0.0.1:{}/big", origin_port());
  for (bool sharing : {false, true}) {
    SCOPED_TRACE(sharing);
    b_->opts.tunnels.share_internet->store(sharing);
    for (const std::string& via : {proxy, "socks4://" + at()}) {
      auto f = fetch(own, via);
      EXPECT_NE(f.status, 200);
      EXPECT_FALSE(intact(f.body, kSize));
    }
  }
  auto s = settled(*proxy_.stats());
  EXPECT_EQ(s.opened, 6u);
  EXPECT_EQ(s.received, 0u);
}

// A program's upload through a forward whose target answered and ended its side at once. The
// forward counts the relay as over only once Bravo has all of the upload, so Alpha quitting as
// soon as nothing is relayed any more cuts none of it.
TEST_F(Sharing, AnUploadIsWholeOnTheOtherComputerOnceTheRelayEnds) {
  constexpr std::size_t kUpload = 64u << 20, kHeldBack = 24u << 20;
  std::atomic<bool> written = false;
  std::optional<tcp::acceptor> target;
  std::promise<std::string> heard;
  proxy::LocalProxy forward;
  asio::post(io_, asio::use_future([&] {
    target.emplace(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t port = target->local_endpoint().port();
    b_->opts.tunnels.open_ports->write([&](auto& s) { s = {origin_port(), port}; });
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
      auto s = co_await target->async_accept(asio::use_awaitable);
      co_await asio::async_write(s, asio::buffer(std::string_view("done")), asio::use_awaitable);
      s.shutdown(tcp::socket::shutdown_send);
      std::string got;
      std::vector<char> buf(256 * 1024);
      for (;;) {
        // Short of the end the target holds off until the program has written all and Alpha's
        // relay has had every chance to end, so that much of the upload is still on its way.
        if (got.size() == kUpload - kHeldBack) {
          for (int i = 0; i < 30'000 && !written; ++i) co_await testing::pause(1ms);
          for (int i = 0; i < 2'000 && forward.stats()->open != 0; ++i) co_await testing::pause(1ms);
        }
        const std::size_t room = got.size() < kUpload - kHeldBack ? kUpload - kHeldBack - got.size() : buf.size();
        asio::error_code ec;
        const std::size_t n = co_await s.async_read_some(asio::buffer(buf.data(), std::min(room, buf.size())),
                                                         asio::redirect_error(asio::use_awaitable, ec));
        got.append(buf.data(), n);
        if (ec) break;
      }
      heard.set_value(std::move(got));
    }, asio::detached);
    auto p = proxy::serve_local_port(io_.get_executor(), 0, proxy::mode::ForwardTo{"localhost", port},
                                     tunnel_opener(a_->net, b_->id()), proxy::system_owner_check());
    ASSERT_TRUE(p) << p.error().to_string();
    forward = std::move(*p);
  })).get();
  ASSERT_NE(forward.port(), 0);

  asio::io_context own;
  tcp::socket program(own);
  program.connect(tcp::endpoint(asio::ip::address_v4::loopback(), forward.port()));
  std::string upload(kUpload, '\0');
  for (std::size_t i = 0; i < kUpload; ++i) upload[i] = proxy::testing::pattern(i);
  asio::write(program, asio::buffer(upload));
  program.shutdown(tcp::socket::shutdown_send);
  written = true;
  std::string answer;
  asio::error_code ec;
  asio::read(program, asio::dynamic_buffer(answer), ec);
  EXPECT_EQ(answer, "done");

  const auto& stats = *forward.stats();
  for (int i = 0; i < 30'000 && (stats.opened == 0 || stats.open != 0); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(stats.open, 0u);
  asio::post(io_, asio::use_future([&] { a_->endpoint.close(); })).wait();
  auto got = heard.get_future();
  ASSERT_EQ(got.wait_for(60s), std::future_status::ready);
  const std::string whole = got.get();
  EXPECT_EQ(whole.size(), kUpload);
  EXPECT_TRUE(whole == upload);
  asio::post(io_, asio::use_future([&] {
    forward = proxy::LocalProxy();
    target.reset();
  })).wait();
}

// The origin as an internet server is: in a namespace of its own beyond Bravo, reached by its
// address. The test runs itself again in a network namespace, so nothing leaves the machine.
constexpr const char* kOriginAddress = "10.77.1.2";
constexpr const char* kBravoAddress = "10.77.1.1";
constexpr std::uint16_t kOriginPort = 8080;

class SharingBeyond : public Sharing {
 protected:
  void SetUp() override {
    if (!testing::inside_own_namespace()) return;
    // Made before the rig's threads, as it forks.
    beyond_.emplace(kBravoAddress, kOriginAddress, kOriginPort, testing::EchoNamespace::Mode::Http,
                    proxy::testing::pattern, kSize);
    ASSERT_TRUE(beyond_->ready()) << beyond_->why();
    Sharing::SetUp();
    b_->opts.tunnels.share_internet->store(true);
  }
  std::optional<testing::EchoNamespace> beyond_;
};

TEST_F(SharingBeyond, EveryProtocolFetchesFromAnOriginBeyondTheLender) {
  if (!testing::inside_own_namespace()) {
    auto outcome = testing::rerun_in_own_namespace("SharingBeyond.*");
    if (outcome.skipped) GTEST_SKIP() << outcome.why;
    EXPECT_EQ(outcome.status, 0) << outcome.why;
    return;
  }
  const std::string url = fmt::format("http://{}:{}/big", kOriginAddress, kOriginPort);
  fetch_each_intact(url, {{"http://" + at(), false},
                          {"http://" + at(), true},
                          {"socks4://" + at(), false},
                          {"socks4a://" + at(), false},
                          {"socks5h://" + at(), false}});
}

}  // namespace
}  // namespace sk::net
