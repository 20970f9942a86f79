// The local proxy on loopback, driven by libcurl: plain HTTP, CONNECT, SOCKS4, SOCKS4a and
// SOCKS5 to a local origin through a tunnel that stands in for one through another computer.

#include "core/proxy/server.h"

#include <future>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/v6_only.hpp>
#include <fmt/format.h>

#include "core/kit/kit.h"
#include "core/proxy/curl_testing.h"
#include "core/proxy/testing.h"
#include "platform/owner/owner.h"

namespace sk::proxy {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The other computer's part: only "localhost" at the open port, as the lending side allows.
RecordingOpener::Answer lend_to(std::uint16_t open_port) {
  return [open_port](const std::string& host, std::uint16_t port) -> asio::awaitable<TunnelOpen> {
    if ((host != "localhost" && host != "127.0.0.1") || port != open_port)
      co_return protocol::TunnelReply{
          false,
          fmt::format("Port {} on Bravo is not open to other computers; it can be opened under Settings → Port "
                      "forwards on Bravo.",
                      port),
          protocol::TunnelFailure::NotAllowed};
    Tcp::socket s(co_await asio::this_coro::executor);
    asio::error_code ec;
    const Tcp::endpoint to(asio::ip::address_v4::loopback(), port);
    co_await s.async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return open::Failed{ec.message()};
    co_return TunnelOpen(std::make_unique<TcpTunnel>(std::move(s)));
  };
}

class ProxyTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kSize = 4 << 20;
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    rt_ = kit::Runtime::start("proxy-test", 2).value();
    acceptor_.emplace(rt_->executor(), Tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    origin_port_ = acceptor_->local_endpoint().port();
    asio::co_spawn(acceptor_->get_executor(), origin(*acceptor_, kSize), asio::detached);
    opener_ = std::make_shared<RecordingOpener>(lend_to(origin_port_));
  }
  void TearDown() override {
    proxy_ = LocalProxy();
    // The origin's acceptor goes on the runtime's threads, before the runtime does.
    std::promise<void> gone;
    asio::post(acceptor_->get_executor(), [this, &gone] {
      acceptor_.reset();
      gone.set_value();
    });
    gone.get_future().wait();
    rt_.reset();
  }
  LocalProxy& start(ServeMode mode, OwnerAnswer who = {OwnerAnswer::Kind::Allowed, ""}) {
    auto check = std::make_shared<const OwnerCheck>(
        [who](const Tcp::endpoint&, const Tcp::endpoint&) { return who; });
    auto p = serve_local_port(rt_->executor(), 0, std::move(mode), opener_, check);
    EXPECT_TRUE(p) << (p ? "" : p.error().to_string());
    proxy_ = std::move(*p);
    return proxy_;
  }
  std::string origin_url(const char* host = "localhost") const {
    return fmt::format("http://{}:{}/big", host, origin_port_);
  }
  std::unique_ptr<kit::Runtime> rt_;
  std::optional<Tcp::acceptor> acceptor_;
  std::uint16_t origin_port_ = 0;
  std::shared_ptr<RecordingOpener> opener_;
  LocalProxy proxy_;
};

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

TEST(OwnerAnswer, TheSystemsOwnProgramsAreServedAndUnknownOwnersAreNot) {
  using P = platform::PortOwner::Kind;
  using A = OwnerAnswer::Kind;
  struct Case {
    platform::PortOwner who;
    A answer;
    const char* name;
  } cases[] = {
      {{P::SameUser, ""}, A::Allowed, ""},
      {{P::Service, ""}, A::Allowed, ""},
      {{P::OtherPerson, "nobody"}, A::OtherAccount, "nobody"},
      {{P::Unknown, ""}, A::Unknown, ""},
  };
  for (const auto& c : cases) {
    const OwnerAnswer got = owner_answer(c.who);
    EXPECT_EQ(got.kind, c.answer) << static_cast<int>(c.who.kind);
    EXPECT_EQ(got.name, c.name);
  }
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

#ifndef _WIN32
// The system's own check, with a program really run by another account.
TEST_F(ProxyTest, ARequestRunAsNobodyGetsNoByteBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another account";
  auto p = serve_local_port(rt_->executor(), 0, mode::Proxy{}, opener_, system_owner_check());
  ASSERT_TRUE(p);
  proxy_ = std::move(*p);
  const std::uint16_t port = proxy_.port();
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\n\r\n", origin_url());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    asio::io_context io;
    Tcp::socket s(io);
    asio::error_code ec;
    s.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) ::_exit(3);
    asio::write(s, asio::buffer(request), ec);
    std::string got;
    asio::read(s, asio::dynamic_buffer(got), ec);
    const char n = static_cast<char>(std::min<std::size_t>(got.size(), 100));
    (void)::write(out[1], &n, 1);
    ::_exit(0);
  }
  ::close(out[1]);
  char n = -1;
  const bool reported = ::read(out[0], &n, 1) == 1;
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(reported);
  EXPECT_EQ(n, 0);
  auto s = settled(*proxy_.stats());
  EXPECT_EQ(s.opened, 1u);
  EXPECT_EQ(s.last_error,
            "A program run by nobody, another account on this computer, tried to use the proxy and was turned away.");
  // Our own programs are served.
  EXPECT_TRUE(intact(fetch(origin_url(), fmt::format("http://127.0.0.1:{}", port)).body, kSize));
}
#endif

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

  asio::io_context io;
  Tcp::acceptor other(io);
  asio::error_code ec;
  other.open(Tcp::v6(), ec);
  other.set_option(asio::ip::v6_only(true), ec);
  other.bind({asio::ip::address_v6::loopback(), 0}, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  other.listen();
  const std::uint16_t taken = other.local_endpoint().port();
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
