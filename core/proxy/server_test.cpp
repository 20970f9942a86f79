// The local proxy on loopback, driven by libcurl: plain HTTP, CONNECT, SOCKS4, SOCKS4a and
// SOCKS5 to a local origin through a tunnel that stands in for one through another computer.

#include "core/proxy/server.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>
#include <fmt/format.h>

#include "core/kit/kit.h"
#include "core/proxy/curl_testing.h"
#include "core/proxy/proxy_fixture.h"
#include "core/proxy/testing.h"

namespace sk::proxy {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST_F(ProxyTest, EveryProtocolFetchesIntactAndIsCounted) {
  LocalProxy& p = start(mode::Proxy{});
  const std::string at = fmt::format("127.0.0.1:{}", p.port());
  struct Case {
    std::string proxy;
    bool tunnel;
    const char* host;
  } cases[] = {
      {"http://" + at, false, "localhost"},
      {"http://" + at, true, "localhost"},
      {"socks4://" + at, false, "127.0.0.1"},
      {"socks4a://" + at, false, "localhost"},
      {"socks5h://" + at, false, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    Fetched f = fetch(origin_url(c.host), c.proxy, c.tunnel);
    EXPECT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
    EXPECT_EQ(f.status, 200);
    EXPECT_TRUE(intact(f.body, kSize));
  }
  auto s = settled(*p.stats());
  EXPECT_EQ(s.opened, std::size(cases));
  EXPECT_EQ(s.open, 0u);
  EXPECT_GE(s.received, std::size(cases) * kSize);
  EXPECT_GT(s.sent, 0u);
  EXPECT_FALSE(s.last_error);
  // The same port on the IPv6 loopback, with the same counters.
  if (p.listeners() == 2) {
    Fetched f = fetch(origin_url(), fmt::format("http://[::1]:{}", p.port()));
    EXPECT_TRUE(intact(f.body, kSize));
    EXPECT_EQ(settled(*p.stats()).opened, std::size(cases) + 1);
  }
}

TEST_F(ProxyTest, APortTheOtherComputerKeepsClosedIsForbidden) {
  LocalProxy& p = start(mode::Proxy{});
  Fetched f = fetch("http://localhost:9/", fmt::format("http://127.0.0.1:{}", p.port()));
  const std::string sentence =
      "Port 9 on Bravo is not open to other computers; it can be opened under Settings → Port forwards on Bravo.";
  EXPECT_EQ(f.status, 403);
  EXPECT_EQ(f.body, sentence + "\n");
  EXPECT_EQ(recorded_error(*p.stats()), "localhost:9: " + sentence);
}

TEST_F(ProxyTest, ProgramsOfOtherAccountsAndUnknownOwnersGetNothing) {
  {
    LocalProxy& p = start(mode::Proxy{}, {OwnerAnswer::Kind::OtherAccount, "nobody"});
    Fetched f = fetch(origin_url(), fmt::format("http://127.0.0.1:{}", p.port()));
    EXPECT_NE(f.code, CURLE_OK);
    EXPECT_EQ(f.body, "");
    auto s = settled(*p.stats());
    EXPECT_EQ(s.opened, 1u);
    EXPECT_EQ(s.last_error,
              "A program run by nobody, another account on this computer, tried to use the proxy and was turned away.");
  }
  {
    // The owner could not be found: closed unserved, and nothing recorded.
    LocalProxy& p = start(mode::Proxy{}, {OwnerAnswer::Kind::Unknown, ""});
    Fetched f = fetch(origin_url(), fmt::format("http://127.0.0.1:{}", p.port()));
    EXPECT_NE(f.code, CURLE_OK);
    auto s = settled(*p.stats());
    EXPECT_EQ(s.opened, 0u);
    EXPECT_FALSE(s.last_error);
  }
  EXPECT_TRUE(opener_->asked().empty());
}

TEST_F(ProxyTest, AForwardGoesStraightToItsTarget) {
  LocalProxy& p = start(mode::ForwardTo{"localhost", origin_port_});
  Fetched f = fetch(fmt::format("http://127.0.0.1:{}/big", p.port()), "");
  EXPECT_TRUE(intact(f.body, kSize));
  EXPECT_EQ(settled(*p.stats()).opened, 1u);

  opener_ = std::make_shared<RecordingOpener>(
      [](const std::string&, std::uint16_t) -> asio::awaitable<TunnelOpen> { co_return open::NotConnected{}; });
  LocalProxy& q = start(mode::ForwardTo{"localhost", 80});
  f = fetch(fmt::format("http://127.0.0.1:{}/", q.port()), "");
  EXPECT_NE(f.code, CURLE_OK);
  EXPECT_EQ(settled(*q.stats()).last_error, "localhost:80: The computer this traffic goes through is not connected.");
}


bool accepts(std::uint16_t port) {
  asio::io_context io;
  Tcp::socket s(io);
  asio::error_code ec;
  s.connect({asio::ip::address_v4::loopback(), port}, ec);
  return !ec;
}

TEST_F(ProxyTest, AnotherProgramOnTheIpv6LoopbackStopsTheStartAndDroppingFreesThePort) {
  LocalProxy& p = start(mode::Proxy{});
  const std::uint16_t port = p.port();
  EXPECT_TRUE(accepts(port));
  proxy_ = LocalProxy();
  for (int i = 0; i < 200 && accepts(port); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(accepts(port));

  // A port another program holds on ::1 alone. The number is picked on ::1, where it is free, and
  // a program beside this test (another test) may be listening on it at 127.0.0.1: then the
  // proxy could not even start there, so another number is picked.
  asio::io_context io;
  Tcp::acceptor other(io);
  asio::error_code ec;
  std::uint16_t taken = 0;
  for (int i = 0; i < 20 && !taken; ++i) {
    other.close(ec);
    other.open(Tcp::v6(), ec);
    other.set_option(asio::ip::v6_only(true), ec);
    other.bind({asio::ip::address_v6::loopback(), 0}, ec);
    if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
    other.listen();
    const std::uint16_t picked = other.local_endpoint().port();
    Tcp::acceptor v4(io);
    v4.open(Tcp::v4(), ec);
    v4.set_option(asio::socket_base::reuse_address(true), ec);
    v4.bind({asio::ip::address_v4::loopback(), picked}, ec);
    if (!ec) taken = picked;
  }
  ASSERT_NE(taken, 0) << "no port free at 127.0.0.1 that is free at ::1";
  auto r = serve_local_port(rt_->executor(), taken, mode::Proxy{}, opener_,
                            std::make_shared<const OwnerCheck>([](const Tcp::endpoint&, const Tcp::endpoint&) {
                              return OwnerAnswer{OwnerAnswer::Kind::Allowed, ""};
                            }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            fmt::format("another program is listening on port {} at ::1, which is where localhost leads", taken));
  EXPECT_FALSE(accepts(taken));
}

}  // namespace
}  // namespace sk::proxy
