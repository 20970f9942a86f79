#pragma once
// Helpers for the loopback tests: run a coroutine on an io_context to its end, make keys and
// endpoints.

#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>
#include <future>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include "core/quic/endpoint.h"

// ASSERT_* returns, which a coroutine cannot: this ends the coroutine instead.
#define CO_ASSERT(cond)                         \
  do {                                          \
    if (!(cond)) {                              \
      ADD_FAILURE() << "failed: " #cond;        \
      co_return;                                \
    }                                           \
  } while (0)

namespace sk::quic::testing {

// Sets a variable of this process's environment, or clears it for a null `value`, where the C
// runtime's getenv sees it.
inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");
#else
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
#endif
}

inline const std::vector<std::string> kAlpns = {"skerrivale/4", "skerrivale/3"};

// What went wrong, for a failed result (GCC 12 cannot build the ?: form inside coroutines).
template <typename R>
std::string why(const R& r) {
  if (r.ok()) return std::string();
  return r.error().to_string();
}

inline SecretKey make_seed() {
  if (sodium_init() < 0) std::abort();
  SecretKey s;
  randombytes_buf(s.data(), s.size());
  return s;
}

// Runs `body` on the context until it is done, and returns its value.
template <typename F>
auto run(asio::io_context& io, F&& body) {
  auto fut = asio::co_spawn(io, std::forward<F>(body), asio::use_future);
  while (fut.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
  return fut.get();
}

inline Endpoint make_endpoint(asio::io_context& io, std::shared_ptr<const TransportConfig> cfg = nullptr,
                              std::shared_ptr<PacketTransport> transport = nullptr,
                              std::optional<SecretKey> seed = std::nullopt) {
  EndpointConfig c;
  c.secret_key = seed ? *seed : make_seed();
  c.transport = std::move(cfg);
  c.alpns = kAlpns;
  c.ipv6 = false;
  auto ep = transport ? Endpoint::bind_on(io.get_executor(), std::move(c), std::move(transport))
                      : Endpoint::bind(io.get_executor(), std::move(c));
  if (!ep.ok()) ADD_FAILURE() << ep.error().to_string();
  return std::move(ep).value();
}

inline Addr loopback_of(const Endpoint& ep) {
  for (const auto& a : ep.local_addresses())
    if (a.address().is_v4()) return Addr(asio::ip::address_v4::loopback(), a.port());
  const auto& a = ep.local_addresses().front();
  return Addr(asio::ip::address_v6::loopback(), a.port());
}

inline std::vector<Addr> addrs_of(const Endpoint& ep) { return std::vector<Addr>(1, loopback_of(ep)); }
inline std::vector<std::string> alpn_list(std::string a) { return std::vector<std::string>(1, std::move(a)); }

// The raised limits an admitted connection gets.
inline std::shared_ptr<const TransportConfig> roomy_config() {
  auto c = std::make_shared<TransportConfig>();
  c->max_bidi_streams = 16;
  c->max_uni_streams = 16;
  c->connection_window = 32 * 1024 * 1024;
  return c;
}

// A connected pair: `client` dialled `server`.
struct Pair {
  Connection client, server;
};

// The same, `b` dialled at `addrs` (on a memory network, say).
inline asio::awaitable<Pair> connect_at(Endpoint& a, Endpoint& b, std::vector<Addr> addrs,
                                        std::string alpn = std::string(kAlpns[0])) {
  // (Braced lists inside coroutines trip GCC 12: the vector is built first.)
  std::vector<std::string> alpns(1, alpn);
  auto client = co_await a.dial(addrs, b.public_key(), alpns, std::chrono::seconds(10));
  EXPECT_TRUE(client.ok()) << why(client);
  if (!client.ok()) co_return Pair{};
  auto in = co_await b.accept();
  EXPECT_TRUE(in.has_value());
  if (!in) co_return Pair{};
  auto server = co_await in->finish(std::chrono::seconds(10));
  EXPECT_TRUE(server.ok()) << why(server);
  if (!server.ok()) co_return Pair{};
  co_return Pair{client.value(), server.value()};
}

inline asio::awaitable<Pair> connect(Endpoint& a, Endpoint& b, std::string alpn) {
  return connect_at(a, b, std::vector<Addr>(1, loopback_of(b)), std::move(alpn));
}

inline asio::awaitable<Pair> connect(Endpoint& a, Endpoint& b) { return connect(a, b, std::string(kAlpns[0])); }

// Waits, looking every few milliseconds, until all that was written on `from` has been
// acknowledged and read on `to`: a reader there has taken it, whatever the machine's speed.
inline asio::awaitable<void> until_taken(const Connection& from, const Connection& to) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (from.stats().send_buffered > 0 || to.stats().recv_buffered > 0) {
    t.expires_after(std::chrono::milliseconds(2));
    co_await t.async_wait(asio::use_awaitable);
  }
}

}  // namespace sk::quic::testing
