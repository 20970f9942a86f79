#pragma once
// What the loopback benches share: io_contexts on their own threads, endpoints bound on them and
// connections between two of them over 127.0.0.1.

#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "core/quic/endpoint.h"

namespace sk::bench {

// An io_context on its own thread, as the endpoint's is.
struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  ~Loop() {
    work.reset();
    io.stop();
    t.join();
  }
};

// Runs a coroutine on the loop and waits for its value.
template <typename T>
T on(Loop& loop, asio::awaitable<T> a) {
  return asio::co_spawn(loop.io, std::move(a), asio::use_future).get();
}

// Runs a plain function on the loop's thread and waits for its value.
template <typename F>
auto on_thread(Loop& loop, F f) {
  std::promise<decltype(f())> done;
  asio::post(loop.io, [&] {
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      done.set_value();
    } else {
      done.set_value(f());
    }
  });
  return done.get_future().get();
}

inline quic::SecretKey seed() {
  quic::SecretKey s;
  randombytes_buf(s.data(), s.size());
  return s;
}

inline constexpr std::string_view kAlpn = "skerrivale/4";

struct Binding {
  quic::SecretKey key = seed();
  std::shared_ptr<const quic::TransportConfig> transport;  // null: the defaults
  std::vector<std::string> alpns{std::string(kAlpn)};
};

inline quic::Endpoint bind_on(Loop& loop, Binding b = {}) {
  quic::EndpointConfig c;
  c.secret_key = b.key;
  c.transport = std::move(b.transport);
  c.alpns = std::move(b.alpns);
  c.ipv6 = false;
  auto ep = quic::Endpoint::bind(loop.io.get_executor(), std::move(c));
  if (!ep.ok()) std::abort();
  return std::move(ep).value();
}

inline quic::Addr loopback(const quic::Endpoint& ep) {
  return quic::Addr(asio::ip::address_v4::loopback(), ep.local_addresses().front().port());
}

// Coroutines take what they use as parameters: a lambda's captures would not outlive its spawn.
inline asio::awaitable<quic::Connection> dial_one(quic::Endpoint& from, quic::Addr to, quic::PublicKey key) {
  std::vector<quic::Addr> addrs(1, to);
  std::vector<std::string> alpns(1, std::string(kAlpn));
  auto c = co_await from.dial(addrs, key, alpns, std::chrono::seconds(10));
  if (!c) std::abort();
  co_return c.value();
}

inline asio::awaitable<quic::Connection> accept_one(quic::Endpoint& ep) {
  auto in = co_await ep.accept();
  if (!in) std::abort();
  auto c = co_await in->finish(std::chrono::seconds(10));
  if (!c) std::abort();
  co_return c.value();
}

// Takes the next one-way stream the peer opens and reads it to its end: the bytes that came.
inline asio::awaitable<std::size_t> read_next_uni(quic::Connection& c) {
  auto r = co_await c.accept_uni();
  std::size_t got = 0;
  for (;;) {
    auto chunk = co_await r->read_chunk(256 * 1024);
    if (!chunk.ok() || !chunk.value()) break;
    got += chunk.value()->size();
  }
  co_return got;
}

// `a` on `la` dials `b` on `lb`: the dialled connection and the accepted one.
inline std::pair<quic::Connection, quic::Connection> connect(Loop& la, quic::Endpoint& a, Loop& lb, quic::Endpoint& b) {
  auto accepted = asio::co_spawn(lb.io, accept_one(b), asio::use_future);
  auto dialled = on(la, dial_one(a, loopback(b), b.public_key()));
  return {std::move(dialled), accepted.get()};
}

// Two endpoints on two threads, connected; everything is dropped on its own thread.
struct Pair {
  explicit Pair(Binding ba = {}, Binding bb = {}) : a(bind_on(la, std::move(ba))), b(bind_on(lb, std::move(bb))) {
    std::tie(client, server) = connect(la, a, lb, b);
  }
  ~Pair() {
    on_thread(la, [this] {
      client = quic::Connection();
      a = quic::Endpoint();
    });
    on_thread(lb, [this] {
      server = quic::Connection();
      b = quic::Endpoint();
    });
  }
  Loop la, lb;
  quic::Endpoint a, b;
  quic::Connection client, server;
};

}  // namespace sk::bench
