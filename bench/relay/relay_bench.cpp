// Relayed against direct on loopback: QUIC datagram round trips, the relay's own hop (a packet
// frame there and back through the server), bulk throughput, and the relay's memory for 1,000
// authenticated idle clients (the server runs in a child process so only its memory counts).

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <sodium.h>

#include "core/kit/testing.h"
#include "core/quic/endpoint.h"
#include "core/relay/client.h"
#include "core/relay/server.h"
#include "bench/smoke.h"

using namespace std::chrono_literals;
using namespace sk;
using Steady = std::chrono::steady_clock;

namespace {

// Measures relayed QUIC against direct QUIC inside one process, then the memory of a relay in a
// forked child. In the first part the server, the relay clients and the four endpoints share one
// io_context, which moves forward only while run() drives it on the main thread, so a wait that
// doesn't yield would stall the very traffic it waits for. main() times the bare relay hop first,
// then datagrams and bulk over a direct and a relayed pair made by connect(). That io_context is
// gone before idle_clients() forks.
template <typename F>
auto run(asio::io_context& io, F&& body) {
  // The future carries the coroutine's result or exception back to this thread. Polling it with a
  // zero wait leaves run_one() free to do the work; blocking on it would hang, as no other thread
  // here runs io.
  auto fut = asio::co_spawn(io, std::forward<F>(body), asio::use_future);
  while (fut.wait_for(0s) != std::future_status::ready) io.run_one();
  return fut.get();
}

// A fresh random identity per call. libsodium has to be initialised first, which main() does
// before anything else.
quic::SecretKey seed() {
  quic::SecretKey s;
  randombytes_buf(s.data(), s.size());
  return s;
}

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: 20 samples give index 10, the 11th smallest. No samples give 0.
double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Direct and relayed endpoints get the same limits from here, so the comparison is of the paths
// and not of their windows.
std::shared_ptr<const quic::TransportConfig> roomy() {
  auto c = std::make_shared<quic::TransportConfig>();
  c->max_bidi_streams = 16;
  c->connection_window = 32 * 1024 * 1024;
  return c;
}

// main() asks for either direct with no relay, or not direct with the relay's URL, so each pair
// has just one way to reach its peer.
quic::Endpoint endpoint(asio::io_context& io, bool direct, const std::string& relay) {
  quic::EndpointConfig c;
  c.secret_key = seed();
  c.alpns = {"skerrivale/4"};
  c.ipv6 = false;
  c.direct = direct;
  c.transport = roomy();
  if (!relay.empty()) c.relays.urls = {relay};
  return std::move(quic::Endpoint::bind(io.get_executor(), std::move(c)).value());
}

// a is the side that dialled, b the side that accepted.
struct Pair {
  quic::Connection a, b;
};

// The endpoints are held by reference and must outlive the coroutine; the relay URL is copied into
// its frame.
asio::awaitable<Pair> connect(quic::Endpoint& a, quic::Endpoint& b, bool relayed, std::string relay) {
  quic::DialTarget t;
  t.key = b.public_key();
  if (relayed) {
    t.relay_url = relay;
    // A relayed target has a key and a relay but no address, so b must be connected to that relay
    // before a dials.
    co_await kit::testing::until([&] { auto s = b.relay_status().borrow(); return !s.empty() && s[0].state == quic::RelayStatus::State::Connected; });
  } else {
    t.addrs.push_back(quic::Addr(asio::ip::address_v4::loopback(), b.local_addresses().front().port()));
  }
  std::vector<std::string> alpns(1, "skerrivale/4");
  auto c = co_await a.dial(t, alpns, 10s);
  auto in = co_await b.accept();
  auto s = co_await in->finish(10s);
  co_return Pair{c.value(), s.value()};
}

// One datagram is in flight at a time, so a sample is the latency of a full turn, a to b and back,
// with no queueing behind earlier ones.
asio::awaitable<double> datagram_rtt(Pair& p, int rounds) {
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Steady::now();
    quic::Bytes d(64, 1);
    (void)p.a.send_datagram(std::move(d));
    auto got = co_await p.b.read_datagram();
    (void)p.b.send_datagram(std::move(got.value()));
    (void)co_await p.a.read_datagram();
    us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  co_return median_us(us);
}

// Owns the stream, since it runs detached from its caller. Whole chunks are sent: 1 MiB is 4
// writes of 256 KiB, and a size between would be rounded up to the next chunk.
asio::awaitable<void> write_out(quic::SendStream s, std::size_t bytes) {
  quic::Bytes chunk(256 * 1024, 7);
  for (std::size_t sent = 0; sent < bytes; sent += chunk.size()) (void)co_await s.write_all(chunk);
  (void)s.finish();
  (void)co_await s.stopped();  // everything acknowledged
}

asio::awaitable<double> throughput_mib_s(Pair& p, std::size_t bytes) {
  auto s = co_await p.a.open_bi();
  const auto t0 = Steady::now();
  // The writer runs beside the read loop below. Awaiting it here would leave nobody reading while
  // 64 MiB try to pass a 32 MiB window. Its first bytes are also what make the stream visible to
  // accept_bi().
  asio::co_spawn(co_await asio::this_coro::executor, write_out(std::move(s.value().send), bytes), asio::detached);
  auto in = co_await p.b.accept_bi();
  std::size_t got = 0;
  for (;;) {
    auto c = co_await in->recv.read_chunk(1 << 20);
    // An error ends the loop just as the end of the stream does; the rate counts the bytes that
    // arrived.
    if (!c || !c.value()) break;
    got += c.value()->size();
  }
  const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
  co_return static_cast<double>(got) / (1024.0 * 1024.0) / secs;
}

// Linux only. The text after the six characters of "VmRSS:" is padding, a number and "kB"; stol
// skips the padding and stops at the unit. Gives 0 if the process or the line is not there.
long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Each idle client costs a descriptor here and another in the server's process. The child inherits
// the raised limit, so this has to come before the fork.
void raise_open_files() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

void idle_clients(int count) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_t child = fork();
  if (child == 0) {
    asio::io_context io(1);
    auto s = relay::Server::start(io.get_executor(), relay::ServerConfig{});
    // Port 0 lets the parent's read() return even when the server did not start.
    std::uint16_t port = s ? (*s)->local().port() : 0;
    (void)!write(fds[1], &port, sizeof port);
    io.run();
    _exit(0);
  }
  std::uint16_t port = 0;
  (void)!read(fds[0], &port, sizeof port);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  asio::io_context io(1);
  usleep(200'000);
  // The baseline has to be taken before the first client connects, after a short pause for the
  // child to settle.
  const long before = rss_kib(child);
  std::vector<std::shared_ptr<relay::Client>> clients;
  for (int i = 0; i < count; ++i) {
    relay::ClientConfig cc;
    cc.url = url;
    randombytes_buf(cc.seed.data(), cc.seed.size());
    // Longer than the whole wait below, so no ping falls due while the clients are meant to be
    // idle.
    cc.ping_interval = 600s;
    auto c = relay::Client::make(io.get_executor(), cc, {});
    (*c)->start();
    clients.push_back(*c);
  }
  run(io, [&]() -> asio::awaitable<void> {
    co_await kit::testing::until([&] {
      return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->state() == relay::ClientState::Connected; });
    }, 60s);
    co_await kit::testing::sleep_for(1s);
  });
  const long after = rss_kib(child);
  // The growth is divided by the clients that are connected, not by those asked for: 8,000 KiB
  // growing to 28,000 KiB with 1,000 up prints 20.0 KiB each.
  const auto up = std::count_if(clients.begin(), clients.end(), [](auto& c) { return c->state() == relay::ClientState::Connected; });
  std::printf("idle clients: %ld authenticated, relay memory %ld KiB -> %ld KiB, %.1f KiB per client\n",
              static_cast<long>(up), before, after, up ? static_cast<double>(after - before) / static_cast<double>(up) : 0.0);
  for (auto& c : clients) c->close();
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const int rounds = bench::full_or(2000, 20);
  const std::size_t bulk = bench::full_or<std::size_t>(64u << 20, 1u << 20);
  // Line buffering shows each result at once even through a pipe, and leaves no pending output for
  // the fork to duplicate.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  raise_open_files();
  {
    asio::io_context io(1);
    auto server = *relay::Server::start(io.get_executor(), relay::ServerConfig{});
    const std::string url = server->url();

    // The relay's own hop: a packet frame from one client to another and back.
    std::vector<double> hop;
    // Declared outside the inner block because the packet handlers refer to b and echoed long
    // after that block ends.
    std::shared_ptr<relay::Client> a, b;
    relay::Key ka{}, kb{};
    int echoed = 0;
    {
      relay::ClientConfig ca, cb;
      ca.url = cb.url = url;
      randombytes_buf(ca.seed.data(), 32);
      randombytes_buf(cb.seed.data(), 32);
      ka = quic::public_key_of(ca.seed);
      kb = quic::public_key_of(cb.seed);
      relay::ClientHandlers ha, hb;
      ha.packet = [&](const relay::Key&, std::span<const std::uint8_t>) { ++echoed; };
      // b is still null when this handler is made; it is set before start(), so it is there by the
      // time a packet can arrive.
      hb.packet = [&](const relay::Key& from, std::span<const std::uint8_t> p) { b->send_packet(from, p); };
      a = *relay::Client::make(io.get_executor(), ca, ha);
      b = *relay::Client::make(io.get_executor(), cb, hb);
      a->start();
      b->start();
    }
    run(io, [&]() -> asio::awaitable<void> {
      co_await kit::testing::until([&] { return a->state() == relay::ClientState::Connected && b->state() == relay::ClientState::Connected; });
      const quic::Bytes pkt(64, 3);
      for (int i = 0; i < rounds; ++i) {
        // The target is fixed before sending: with 7 echoes so far, the wait ends at 8. The zero
        // sleep in that wait hands control back to io, without which the echo could never be
        // handled.
        const int want = echoed + 1;
        const auto t0 = Steady::now();
        a->send_packet(kb, pkt);
        while (echoed < want) co_await kit::testing::sleep_for(0ms);
        hop.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
      }
    });
    a->close();
    b->close();

    auto d1 = endpoint(io, true, ""), d2 = endpoint(io, true, "");
    auto r1 = endpoint(io, false, url), r2 = endpoint(io, false, url);
    double direct_rtt = 0, relayed_rtt = 0, direct_tp = 0, relayed_tp = 0;
    run(io, [&]() -> asio::awaitable<void> {
      // Both connections are up before the first measurement, and the four measurements then run
      // in turn, so none competes with another for the single thread.
      auto dp = co_await connect(d1, d2, false, url);
      auto rp = co_await connect(r1, r2, true, url);
      direct_rtt = co_await datagram_rtt(dp, rounds);
      relayed_rtt = co_await datagram_rtt(rp, rounds);
      direct_tp = co_await throughput_mib_s(dp, bulk);
      relayed_tp = co_await throughput_mib_s(rp, bulk);
    });
    const double hop_us = median_us(hop);
    // With direct at 100 us and a hop of 40 us, the aim printed is 1.5 x 100 + 40 = 190 us.
    std::printf("datagram round trip (median): direct %.1f us, relayed %.1f us; relay hop %.1f us; "
                "aim relayed <= 1.5 x direct + hop = %.1f us\n",
                direct_rtt, relayed_rtt, hop_us, 1.5 * direct_rtt + hop_us);
    std::printf("bulk %zu MiB: direct %.1f MiB/s, relayed %.1f MiB/s (%.0f%% of direct; aim >= 50%%)\n", bulk >> 20, direct_tp,
                relayed_tp, 100.0 * relayed_tp / direct_tp);
    for (auto* e : {&d1, &d2, &r1, &r2}) e->close();
    server->stop();
    // Lets the handlers that close() and stop() made ready run without blocking, before io and the
    // objects they use are destroyed. restart() is needed in case io had stopped, as poll() would
    // then do nothing.
    io.restart();
    io.poll();
  }
  idle_clients(bench::full_or(1000, 10));
  return 0;
}
