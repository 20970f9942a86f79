// A download through the local proxy and a tunnel through a real session to a second endpoint on
// loopback, whose tunnel service takes it on to a local HTTP server opened to other computers,
// beside one direct QUIC stream between two other endpoints on the same threads, with the limits
// an admitted connection gets.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "bench/loopback.h"
#include "bench/sessions.h"
#include "core/net/tunnels/tunnel.h"
#include "core/proxy/server.h"
#include "platform/owner/proxy_check.h"
#include "core/quic/endpoint.h"
#include "bench/smoke.h"

namespace sk {
namespace {

using Tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t MiB = 1024 * 1024;

std::size_t total_bytes() {
  const char* v = std::getenv("SK_BENCH_MIB");
  return (v ? std::strtoull(v, nullptr, 10) : sk::bench::full_or<std::size_t>(256, 8)) * MiB;
}

asio::awaitable<void> origin_one(Tcp::socket s, std::size_t size) {
  std::string head;
  asio::error_code ec;
  co_await asio::async_read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  const std::string h = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", size);
  co_await asio::async_write(s, asio::buffer(h), asio::redirect_error(asio::use_awaitable, ec));
  std::vector<char> chunk(256 * 1024, 'x');
  for (std::size_t left = size; left > 0 && !ec;) {
    const std::size_t n = std::min(left, chunk.size());
    co_await asio::async_write(s, asio::buffer(chunk.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    left -= n;
  }
  s.shutdown(Tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> origin(std::shared_ptr<Tcp::acceptor> a, std::size_t size) {
  for (;;) {
    asio::error_code ec;
    Tcp::socket s = co_await a->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(a->get_executor(), origin_one(std::move(s), size), asio::detached);
  }
}

// The bare pair for the direct stream, Alpha and Bravo paired with a session between them, and
// what the proxy run adds on each side, dropped first on its own thread. As in the program, the
// local proxy runs on the runtime's workers rather than on the endpoint's thread, Bravo's target
// sockets likewise, and the HTTP server is a program of its own.
struct Setup : bench::Pair {
  Setup() : a(la, "Alpha"), b(lb, "Bravo") {
    b.opts.tunnels.relay_executor->write([&](auto& e) { e = workers_b.io.get_executor(); });
    bench::on_thread(la, [this] { net::connection_tuning(client); });
    bench::on_thread(lb, [this] { net::connection_tuning(server); });
    a.pair_with(b);
    b.pair_with(a);
    auto [dialled, incoming] = bench::connect(la, a.endpoint, lb, b.endpoint);
    asio::co_spawn(la.io, bench::session(dialled, true, a.opts, a.net), asio::detached);
    asio::co_spawn(lb.io, bench::session(incoming, false, b.opts, b.net), asio::detached);
    (void)a.wait_for<net::event::Connected>();
    (void)b.wait_for<net::event::Connected>();
  }
  ~Setup() {
    bench::on_thread(workers_a, [this] { proxy = proxy::LocalProxy(); });
    bench::on_thread(web, [this] {
      if (origin_acceptor) origin_acceptor->close();
    });
    b.opts.tunnels.relay_executor->write([](auto& e) { e.reset(); });
    bench::wait_for_tunnels_to_end(b, lb);
  }
  bench::Computer a, b;
  // Dropped before the computers, so what their tunnels hand back to the endpoints still lands.
  bench::Loop workers_a, workers_b, web;
  std::shared_ptr<Tcp::acceptor> origin_acceptor;
  proxy::LocalProxy proxy;
};

void BM_DirectStream(benchmark::State& state) {
  const std::size_t total = total_bytes();
  for (auto _ : state) {
    Setup s;
    // The coroutine lambdas are named: a temporary closure would be gone while they run.
    auto read_all = [&]() -> asio::awaitable<std::size_t> {
      auto st = co_await s.server.accept_bi();
      std::size_t n = 0;
      for (;;) {
        auto c = co_await st->recv.read_chunk(256 * 1024);
        if (!c.ok() || !c.value()) break;
        n += c.value()->size();
      }
      co_return n;
    };
    auto write_all = [&]() -> asio::awaitable<void> {
      auto st = co_await s.client.open_bi();
      std::vector<std::uint8_t> chunk(256 * 1024, 0x5a);
      for (std::size_t left = total; left > 0;) {
        const std::size_t n = std::min(left, chunk.size());
        if (!(co_await st->send.write_all(std::span<const std::uint8_t>(chunk.data(), n))).ok()) break;
        left -= n;
      }
      (void)st->send.finish();
    };
    auto got = asio::co_spawn(s.lb.io, read_all(), asio::use_future);
    const auto t0 = SteadyClock::now();
    asio::co_spawn(s.la.io, write_all(), asio::detached);
    const std::size_t n = got.get();
    const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    if (n != total) state.SkipWithError("short transfer");
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(n) / secs / 1e6;
  }
}

void BM_CurlThroughProxy(benchmark::State& state) {
  const std::size_t total = total_bytes();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    Setup s;
    s.origin_acceptor = std::make_shared<Tcp::acceptor>(s.web.io, Tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::uint16_t origin_port = s.origin_acceptor->local_endpoint().port();
    asio::co_spawn(s.web.io, origin(s.origin_acceptor, total), asio::detached);
    s.b.opts.tunnels.open_ports->write([&](auto& ports) { ports = {origin_port}; });
    auto started = asio::co_spawn(s.workers_a.io, [&]() -> asio::awaitable<std::uint16_t> {
      auto p = proxy::serve_local_port(s.workers_a.io.get_executor(), 0, proxy::mode::Proxy{},
                                       net::tunnel_opener(s.a.net, s.b.endpoint.id()), proxy::system_owner_check());
      if (!p) co_return std::uint16_t{0};
      s.proxy = std::move(*p);
      co_return s.proxy.port();
    }(), asio::use_future).get();
    if (started == 0) {
      state.SkipWithError("proxy did not start");
      break;
    }
    CURL* c = curl_easy_init();
    const std::string url = fmt::format("http://localhost:{}/big", origin_port);
    const std::string via = fmt::format("http://127.0.0.1:{}", started);
    std::size_t got = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, via.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void* out) {
      *static_cast<std::size_t*>(out) += n;
      return n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    const auto t0 = SteadyClock::now();
    const CURLcode rc = curl_easy_perform(c);
    const double secs = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    curl_easy_cleanup(c);
    if (rc != CURLE_OK || got != total) state.SkipWithError("short transfer");
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(got) / secs / 1e6;
  }
}

BENCHMARK(BM_DirectStream)->UseManualTime()->Iterations(sk::bench::iterations(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlThroughProxy)->UseManualTime()->Iterations(sk::bench::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sk

BENCHMARK_MAIN();
