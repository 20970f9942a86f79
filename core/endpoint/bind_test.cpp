#include <stdlib.h>

#include <asio/detached.hpp>
#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/endpoint/bind.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;

EndpointOptions options_with(std::optional<std::string> relay_url) {
  EndpointOptions o = make_endpoint_options(quic::testing::make_seed(), DeviceInfo{});
  o.relay_url = std::move(relay_url);
  return o;
}

TEST(BindEndpoint, RelayChoice) {
  quic::testing::set_env("SKERRIVALE_RELAY_ONLY", nullptr);
  const auto publics = quic::RelayMap::public_default().urls;
  struct Case {
    std::optional<std::string> relay_url;
    std::vector<std::string> urls;
    const char* line;  // logged, or empty for nothing
  } cases[] = {
      {std::nullopt, publics, ""},
      {"", publics, ""},
      {" \t\u00a0", publics, ""},
      {"  https://relay.example.net:8443/ \n", {"https://relay.example.net:8443/"},
       "INFO  skerrivale_core::net] using relay https://relay.example.net:8443/"},
      {" relay dot example ", publics, "ERROR skerrivale_core::net] relay relay dot example is not a valid URL ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relay_url.value_or("(none)"));
    log::Capture logs("info");
    quic::EndpointConfig cfg = endpoint_config(options_with(c.relay_url));
    EXPECT_EQ(cfg.relays.urls, c.urls);
    EXPECT_TRUE(cfg.direct);
    if (*c.line) {
      EXPECT_TRUE(logs.contains(c.line)) << logs.text();
      EXPECT_EQ(logs.contains("; using the public relays"), c.urls == publics);
    } else {
      EXPECT_EQ(logs.text(), "");
    }
  }
}

TEST(BindEndpoint, RelayOnlySwitchAndTheRest) {
  for (const char* value : {"1", "yes"}) {
    quic::testing::set_env("SKERRIVALE_RELAY_ONLY", value);
    log::Capture logs("warn");
    EndpointOptions o = options_with("https://relay.example.net/");
    quic::EndpointConfig cfg = endpoint_config(o);
    EXPECT_FALSE(cfg.direct);
    EXPECT_EQ(cfg.relays.urls, std::vector<std::string>{"https://relay.example.net/"});
    EXPECT_TRUE(logs.contains("SKERRIVALE_RELAY_ONLY is set: every connection goes through a relay"));
    EXPECT_EQ(cfg.secret_key, o.secret_key);
    EXPECT_EQ(cfg.alpns, (std::vector<std::string>{"skerrivale/4", "skerrivale/3"}));
    EXPECT_TRUE(cfg.transport);
    EXPECT_TRUE(cfg.preference);
  }
  for (const char* value : {"0", ""}) {
    quic::testing::set_env("SKERRIVALE_RELAY_ONLY", value);
    log::Capture logs("warn");
    EXPECT_TRUE(endpoint_config(options_with(std::nullopt)).direct);
    EXPECT_EQ(logs.text(), "");
  }
  quic::testing::set_env("SKERRIVALE_RELAY_ONLY", nullptr);
}

TEST(BindEndpoint, BoundWithOurKeyAndReachableByTheOlderGeneration) {
  quic::testing::set_env("SKERRIVALE_RELAY_ONLY", nullptr);
  asio::io_context io;
  EndpointOptions o = options_with(std::nullopt);
  auto ep = bind_endpoint(io.get_executor(), o);
  ASSERT_TRUE(ep) << ep.error().to_string();
  EXPECT_EQ(ep->public_key(), quic::public_key_of(o.secret_key));
  quic::Endpoint dialler = quic::testing::make_endpoint(io);
  quic::testing::run(io, [&]() -> asio::awaitable<void> {
    asio::co_spawn(
        io,
        [](quic::Endpoint ep) -> asio::awaitable<void> {
          std::vector<quic::Connection> kept;  // a dropped connection closes
          for (;;) {
            auto in = co_await ep.accept();
            if (!in) co_return;
            auto c = co_await in->finish(5s);
            if (c.ok()) {
              EXPECT_EQ(c->alpn(), "skerrivale/3");
              kept.push_back(std::move(c.value()));
            }
          }
        }(*ep),
        asio::detached);
    const auto to_ep = quic::testing::addrs_of(*ep);
    const auto alpns3 = quic::testing::alpn_list("skerrivale/3");
    auto old = co_await dialler.dial(to_ep, ep->public_key(),
                                     alpns3, 5s);
    EXPECT_TRUE(old.ok()) << quic::testing::why(old);
    const auto alpns5 = quic::testing::alpn_list("skerrivale/5");
    auto other = co_await dialler.dial(to_ep, ep->public_key(),
                                       alpns5, 5s);
    EXPECT_FALSE(other.ok());
    dialler.close();
    ep->close();
  });
}

}  // namespace
}  // namespace sk::net
