// Bulk over the cable transport (a loopback TCP connection, as a port forwarded to a phone gives
// one) beside the same bulk over direct UDP on loopback, in the same run: each round sends 32 MiB
// on a fresh stream of each connection in turn. The counters are the medians of the rounds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/ip/tcp.hpp>

#include "bench/loopback.h"
#include "core/cable/transport.h"
#include "core/endpoint/bind.h"
#include "core/net/options.h"
#include "core/net/sessions/transport.h"
#include "bench/smoke.h"

namespace sk::net {
namespace {

using bench::Loop;
using bench::on;
using Clock = std::chrono::steady_clock;
using Tcp = asio::ip::tcp;
// Shared by both ends: the sender's buffer and the reader's exact read must have the same size, or
// a round would not complete.
constexpr std::size_t kBytes = 32 << 20;

// With a cable set the direct path is switched off, so a measured byte cannot slip over UDP; a
// null pointer leaves the endpoint on its direct path.
quic::Endpoint endpoint_on(Loop& loop, const quic::SecretKey& key, std::shared_ptr<Cables> cables) {
  auto opts = make_endpoint_options(key, DeviceInfo{});
  opts.cable_transport = cables;
  auto config = endpoint_config(opts);
  if (cables) config.direct = false;  // the cable alone
  config.ipv6 = false;
  auto ep = quic::Endpoint::bind(loop.io.get_executor(), std::move(config));
  if (!ep) std::abort();
  return std::move(*ep);
}

struct Pair {
  quic::Connection client, server;
};

// Dials b from a, on a's loop, and takes the connection on b's.
Pair connect(Loop& la, quic::Endpoint& a, Loop& lb, quic::Endpoint& b, quic::DialTarget target) {
  // Accepting is started first and runs on lb while this thread waits for the dial below; the
  // references it captures stay valid because the future is collected before returning.
  auto accepted = asio::co_spawn(
      lb.io,
      [&]() -> asio::awaitable<quic::Connection> {
        auto in = co_await b.accept();
        if (!in) std::abort();
        auto c = co_await in->finish(std::chrono::seconds(10));
        if (!c.ok()) std::abort();
        co_return std::move(c.value());
      },
      asio::use_future);
  auto client = on(la, [&]() -> asio::awaitable<quic::Connection> {
    auto alpn = alpn_for_generation();
    auto c = co_await a.dial(target, alpn, std::chrono::seconds(10));
    if (!c.ok()) std::abort();
    co_return std::move(c.value());
  }());
  return {std::move(client), accepted.get()};
}

// Seconds for kBytes from client to server on a new stream, until the last byte is read.
double bulk(Loop& la, Loop& lb, Pair& p, const quic::Bytes& data) {
  // The clock starts before the stream exists, so opening it and allocating the receive buffer
  // count towards the round.
  const auto start = Clock::now();
  auto read = asio::co_spawn(
      lb.io,
      [&]() -> asio::awaitable<bool> {
        auto s = co_await p.server.accept_bi();
        if (!s) co_return false;
        quic::Bytes got(kBytes);
        // A short read turns into false, which aborts the run instead of yielding a time for fewer
        // bytes.
        co_return bool(co_await s->recv.read_exact(got));
      },
      asio::use_future);
  on(la, [&]() -> asio::awaitable<void> {
    auto s = co_await p.client.open_bi();
    if (!s) std::abort();
    if (!co_await s->send.write_all(data)) std::abort();
    (void)s->send.finish();
  }());
  if (!read.get()) std::abort();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. Seven values give index 3; four give
// index 2, the upper of the middle pair. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_BulkOverCableBesideUdp(benchmark::State& state) {
  // Declared first and so destroyed last, after the endpoints, sockets and connections that use
  // their executors.
  Loop la, lb;
  const quic::SecretKey ka = bench::seed(), kb = bench::seed();

  auto ca = std::make_shared<Cables>(), cb = std::make_shared<Cables>();
  quic::Endpoint cable_a = endpoint_on(la, ka, ca), cable_b = endpoint_on(lb, kb, cb);
  Tcp::acceptor listener(lb.io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Tcp::socket near(la.io), far(lb.io);
  // The listener's backlog completes the handshake, so this blocking connect returns before accept
  // is called on the same thread.
  near.connect(listener.local_endpoint());
  listener.accept(far);
  near.set_option(Tcp::no_delay(true));
  far.set_option(Tcp::no_delay(true));
  // Handed over on each endpoint's own loop. The lambdas refer to near and far, which live until
  // the function ends.
  asio::post(la.io, [&] { ca->plug(asio::generic::stream_protocol::socket(std::move(near))); });
  asio::post(lb.io, [&] { cb->plug(asio::generic::stream_protocol::socket(std::move(far))); });
  quic::DialTarget over_cable;
  over_cable.key = cable_b.public_key();
  over_cable.custom.push_back(cable::cable_address(1));
  Pair cable = connect(la, cable_a, lb, cable_b, over_cable);

  quic::Endpoint udp_a = endpoint_on(la, ka, nullptr), udp_b = endpoint_on(lb, kb, nullptr);
  quic::DialTarget over_udp;
  over_udp.key = udp_b.public_key();
  for (const auto& a : udp_b.local_addresses())
    if (a.address().is_v4()) over_udp.addrs.emplace_back(asio::ip::address_v4::loopback(), a.port());
  Pair udp = connect(la, udp_a, lb, udp_b, over_udp);

  quic::Bytes data(kBytes);
  // As 131 is odd, each run of 256 bytes holds every value once: i = 2 gives 262, stored as 6.
  for (std::size_t i = 0; i < kBytes; ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  std::vector<double> cable_s, udp_s;
  for (auto _ : state) {
    // One transfer ends before the other starts, so the two never compete for the loops.
    const double c = bulk(la, lb, cable, data);
    const double u = bulk(la, lb, udp, data);
    cable_s.push_back(c);
    udp_s.push_back(u);
    state.SetIterationTime(c + u);
  }
  const double mib = double(kBytes) / (1 << 20);
  state.counters["cable_MiBps"] = mib / median(cable_s);
  state.counters["udp_MiBps"] = mib / median(udp_s);
  // Seconds are inverse to speed, hence UDP on top: 0.05 s against 0.10 s gives 0.5, the cable at
  // half the speed.
  state.counters["cable_of_udp"] = median(udp_s) / median(cable_s);
  on(la, [&]() -> asio::awaitable<void> {
    cable.client.close(0, "done");
    udp.client.close(0, "done");
    co_return;
  }());
}

BENCHMARK(BM_BulkOverCableBesideUdp)->Iterations(sk::bench::iterations(7))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sk::net

BENCHMARK_MAIN();
