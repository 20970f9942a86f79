#pragma once
// A relay on 127.0.0.1 in the test's own io_context, and endpoints that reach each other only
// through it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/quic/endpoint.h"
#include "core/quic/test_util.h"
#include "core/relay/server.h"

namespace sk::quic::testing {

inline std::shared_ptr<relay::Server> start_relay(asio::io_context& io, std::string listen = "127.0.0.1:0",
                                                  std::optional<std::uint64_t> rate = std::nullopt) {
  relay::ServerConfig cfg;
  cfg.listen = std::move(listen);
  cfg.rate_limit = rate;
  cfg.burst = rate ? 100'000 : 0;
  auto s = relay::Server::start(io.get_executor(), cfg);
  if (!s) {
    ADD_FAILURE() << s.error().to_string();
    return nullptr;
  }
  return *s;
}

inline Endpoint relayed_endpoint(asio::io_context& io, bool direct, std::vector<std::string> relays,
                                 std::shared_ptr<const TransportConfig> cfg = nullptr) {
  EndpointConfig c;
  c.secret_key = make_seed();
  c.transport = std::move(cfg);
  c.alpns = kAlpns;
  c.ipv6 = false;
  c.direct = direct;
  c.relays.urls = std::move(relays);
  auto ep = Endpoint::bind(io.get_executor(), std::move(c));
  if (!ep) ADD_FAILURE() << ep.error().to_string();
  return std::move(ep).value();
}

inline bool relay_connected(const Endpoint& e) {
  auto s = e.relay_status().borrow();
  return !s.empty() && s[0].state == RelayStatus::State::Connected;
}

inline DialTarget via_relay(const Endpoint& to, const std::string& url) {
  DialTarget t;
  t.key = to.public_key();
  t.relay_url = url;
  return t;
}

// a dials `t` and b accepts; `remote` is what b saw of a before the handshake.
inline asio::awaitable<Pair> dial_and_accept(Endpoint& a, Endpoint& b, DialTarget t, RemoteAddr* remote = nullptr) {
  const auto alpns = alpn_list(kAlpns[0]);
  auto client = co_await a.dial(t, alpns, std::chrono::seconds(10));
  EXPECT_TRUE(client.ok()) << why(client);
  if (!client.ok()) co_return Pair{};
  auto in = co_await b.accept();
  EXPECT_TRUE(in);
  if (!in) co_return Pair{};
  if (remote) *remote = in->remote();
  auto conn = co_await in->finish(std::chrono::seconds(10));
  EXPECT_TRUE(conn.ok()) << why(conn);
  if (!conn.ok()) co_return Pair{};
  co_return Pair{client.value(), conn.value()};
}

}  // namespace sk::quic::testing
