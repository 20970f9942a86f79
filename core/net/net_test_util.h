#pragma once
// Computers for the session tests: a real endpoint on loopback, its options and net state, the
// runtime's two channels, and a small accept loop that applies the handshake limits.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include <cstdlib>
#include <thread>

#include "core/base/log.h"
#include "core/net/sessions/admission.h"
#include "core/net/sessions/dial.h"
#include "core/net/sessions/session.h"
#include "core/net/test_records.h"
#include "core/net/sessions/transport.h"
#include "core/net/trust/trust.h"
#include "core/quic/test_util.h"

namespace sk::net::testing {

using namespace std::chrono_literals;
using M = protocol::Message;

struct Computer {
  Computer(asio::io_context& io, std::string name, quic::SecretKey seed, Clock& clock = system_clock())
      : Computer(io.get_executor(), std::move(name), seed, clock) {}
  Computer(const asio::any_io_executor& ex, std::string name, quic::SecretKey seed, Clock& clock = system_clock()) {
    quic::EndpointConfig c;
    c.secret_key = seed;
    c.transport = congestion_from_env();
    c.alpns = alpn_for_generation();
    c.ipv6 = false;
    auto ep = quic::Endpoint::bind(ex, std::move(c));
    EXPECT_TRUE(ep.ok());
    endpoint = std::move(ep).value();
    auto r = make_records(endpoint, seed, std::move(name), clock);
    opts = std::move(r.opts);
    net = std::move(r.net);
    events = std::move(r.events);
    lane = std::move(r.lane);
    admission = new_handshake_admission();
  }
  std::string id() const { return endpoint.id(); }
  quic::Addr addr() const { return quic::testing::loopback_of(endpoint); }
  void pair_with(const Computer& o) {
    opts.paired->write([&](PairedMap& m) { m[o.id()] = Paired{o.opts.device->copy().name}; });
  }
  void heard(const Computer& o) {
    Discovered d{o.id(), "x", o.addr(), kProtocolGeneration, std::nullopt};
    note_sighting(*net, *opts.paired, d);
  }
  // Accepts connections for as long as the endpoint lives, as the endpoint's incoming task will.
  void serve() {
    asio::co_spawn(endpoint.executor(), accept_loop(endpoint, opts, net, admission), asio::detached);
  }
  static asio::awaitable<void> accept_loop(quic::Endpoint ep, EndpointOptions opts, SharedNet net,
                                           SharedAdmission adm) {
    for (;;) {
      auto in = co_await ep.accept();
      if (!in) co_return;
      auto ticket = admit_connection(adm, HandshakeSource::of_address(in->remote_address()), false);
      asio::co_spawn(ep.executor(), accept_one(std::move(*in), std::move(ticket), opts, net, adm), asio::detached);
    }
  }
  static asio::awaitable<void> accept_one(quic::Incoming in, QueueTicket ticket, EndpointOptions opts, SharedNet net,
                                          SharedAdmission adm) {
    auto conn = co_await in.finish(10s);
    if (!conn) co_return;
    const bool known = check_incoming_computer(*net, *opts.paired, *opts.blocked, conn->remote_id());
    auto verdict = admit_stranger(adm, std::move(ticket), conn->remote_key(), known);
    if (verdict.kind == AdmitVerdict::Kind::Refused) {
      conn->close(0, "busy");
      co_return;
    }
    HandshakeSlotGuard slot(net);
    auto r = co_await run_connection_session(std::move(conn.value()), false, opts, net, std::move(slot),
                                             std::move(verdict.ticket));
    if (r) last_accept_error = r->text;
  }
  inline static std::string last_accept_error;

  quic::Endpoint endpoint;
  EndpointOptions opts;
  SharedNet net;
  kit::Receiver<NetEvent> events;
  kit::Receiver<Lane> lane;
  SharedAdmission admission;
  std::vector<NetEvent> seen;  // events taken so far, in order
};

// Two seeds whose ids sort the given way: the first one's id is the smaller.
inline std::pair<quic::SecretKey, quic::SecretKey> ordered_seeds() {
  auto a = quic::testing::make_seed(), b = quic::testing::make_seed();
  if (quic::key_to_hex(quic::public_key_of(a)) > quic::key_to_hex(quic::public_key_of(b))) std::swap(a, b);
  return {a, b};
}

inline asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// Waits, within a real-time limit, for the first event of computer `c` for which `pred` holds;
// every event taken is kept in c.seen.
template <typename F>
asio::awaitable<std::optional<NetEvent>> wait_event(Computer& c, F pred, std::chrono::milliseconds limit = 10s) {
  for (auto waited = 0ms; waited < limit; waited += 2ms) {
    while (auto e = c.events.try_recv()) {
      c.seen.push_back(*e.item);
      if (pred(*e.item)) co_return std::move(*e.item);
    }
    co_await pause(2ms);
  }
  co_return std::nullopt;
}

// The same from a plain thread, for a runtime that is not on the endpoint's executor.
template <typename T, typename F>
std::optional<T> wait_here(kit::Receiver<T>& rx, F pred, std::chrono::milliseconds limit = 10s) {
  for (auto waited = 0ms; waited < limit; waited += 1ms) {
    while (auto e = rx.try_recv())
      if (pred(*e.item)) return std::move(*e.item);
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

template <typename T>
auto is_kind() {
  return [](const NetEvent& e) { return std::holds_alternative<T>(e); };
}

template <typename T>
std::size_t count_kind(const Computer& c) {
  std::size_t n = 0;
  for (const auto& e : c.seen) n += std::holds_alternative<T>(e);
  return n;
}

}  // namespace sk::net::testing

namespace sk::net::testing {
// SK_TEST_LOG=debug shows the net code's lines while a test runs.
inline void log_from_env() {
  if (const char* f = std::getenv("SK_TEST_LOG")) log::set_filter(f);
}
}  // namespace sk::net::testing
