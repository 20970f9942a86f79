#pragma once
// For the proxy's tests: a runtime, an origin on loopback serving a large body, and an
// opener that lends only the origin's port, as the other computer would.

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "core/kit/kit.h"
#include "core/proxy/curl_testing.h"
#include "core/proxy/server.h"
#include "core/proxy/testing.h"

namespace sk::proxy::testing {

// The other computer's part: only "localhost" at the open port, as the lending side allows.
inline RecordingOpener::Answer lend_to(std::uint16_t open_port) {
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

}  // namespace sk::proxy::testing
