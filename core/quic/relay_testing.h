#pragma once
// A relay on 127.0.0.1 in the test's own io_context, and endpoints that reach each other only
// through it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "core/kit/testing.h"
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

// Each try of a relay connection limited to 300 ms, so that a relay that never answers fails its
// tries soon.
inline std::shared_ptr<const TransportConfig> short_relay_tries() {
  auto c = std::make_shared<TransportConfig>();
  c->relay_connect_timeout = std::chrono::milliseconds(300);
  return c;
}

// `a` names the relay at `url`, which never answers, and its tries are short: once the first has
// ended at its limit (saying `why`), a dial to `b` through that relay alone fails well before the
// dial's own 60 s, and a dial that has b's address on this link connects.
inline asio::awaitable<void> dial_past_a_relay_that_never_answers(Endpoint& a, Endpoint& b, std::string url,
                                                                  std::string why) {
  using namespace std::chrono_literals;
  auto tried = [&] {
    auto s = a.relay_status().borrow();
    return !s.empty() && s[0].state == RelayStatus::State::Disconnected;
  };
  const bool ended = co_await kit::testing::until(tried, 20s);
  CO_ASSERT(ended);
  EXPECT_EQ(a.relay_status().borrow().at(0).last_error, why);
  // Its own task: should it wait out its limit, the test is not held with it.
  struct Outcome {
    bool done = false, ok = true;
  };
  auto outcome = std::make_shared<Outcome>();
  const auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex,
                 [a, target = via_relay(b, url), outcome]() mutable -> asio::awaitable<void> {
                   const auto alpns = alpn_list(kAlpns[0]);
                   auto r = co_await a.dial(std::move(target), alpns, 60s);
                   outcome->ok = r.ok();
                   outcome->done = true;
                 },
                 asio::detached);
  EXPECT_TRUE(co_await kit::testing::until([&] { return outcome->done; }, 8s));
  EXPECT_FALSE(outcome->ok);
  auto target = via_relay(b, url);
  target.addrs = addrs_of(b);
  auto p = co_await dial_and_accept(a, b, std::move(target));
  EXPECT_TRUE(p.client && p.server);
}

}  // namespace sk::quic::testing
