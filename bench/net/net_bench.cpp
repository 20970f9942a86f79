// Sessions between two computers over loopback UDP, beside the bare connectivity layer in the same
// run: a Ring round trip against the same frame echoed on one raw stream, and one pointer move one
// way against a raw datagram of the same compact bytes, with CPU time per datagram on both sides;
// and 256 MiB as bulk chunks and through a port forward, each against the same bytes on one raw
// stream.

#include <benchmark/benchmark.h>

#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "bench/loopback.h"
#include "bench/sessions.h"
#include "core/net/streams/bulk.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/lanes.h"
#include "core/quic/endpoint.h"
#include "core/net/sessions/session.h"
#include "core/net/test_records.h"
#include "core/net/sessions/transport.h"
#include "core/net/tunnels/tunnel.h"
#include "core/proxy/server.h"
#include "core/protocol/datagram.h"
#include "core/protocol/message.h"
#include "bench/smoke.h"

namespace sk::net {
namespace {

using SteadyClock = std::chrono::steady_clock;
using M = protocol::Message;
using testing::Lane;
using namespace std::chrono_literals;

using bench::Loop;
using bench::on;
using bench::on_thread;
using bench::Computer;
using bench::session;

// CPU time of the thread that calls it.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Alpha and Bravo on two threads, paired both ways, with a session between them; beside them a
// bare connection between two other endpoints on the same threads, with the limits and windows
// an admitted connection gets.
struct Bench {
  Bench() : a(la, "Alpha"), b(lb, "Bravo"), raw_a(bench::bind_on(la)), raw_b(bench::bind_on(lb)) {
    a.pair_with(b);
    b.pair_with(a);
    auto [dialled, incoming] = bench::connect(la, a.endpoint, lb, b.endpoint);
    session_a = dialled;
    session_b = incoming;
    asio::co_spawn(la.io, session(dialled, true, a.opts, a.net), asio::detached);
    asio::co_spawn(lb.io, session(incoming, false, b.opts, b.net), asio::detached);
    (void)a.wait_for<event::Connected>();
    (void)b.wait_for<event::Connected>();
    std::tie(raw_client, raw_server) = bench::connect(la, raw_a, lb, raw_b);
    on_thread(la, [this] { connection_tuning(raw_client); });
    on_thread(lb, [this] { connection_tuning(raw_server); });
  }
  ~Bench() {
    on_thread(la, [this] {
      session_a = quic::Connection();
      raw_client = quic::Connection();
      raw_a.close();
      raw_a = quic::Endpoint();
    });
    on_thread(lb, [this] {
      session_b = quic::Connection();
      raw_server = quic::Connection();
      raw_b.close();
      raw_b = quic::Endpoint();
    });
  }
  Loop la, lb;
  Computer a, b;
  quic::Endpoint raw_a, raw_b;
  quic::Connection raw_client, raw_server;
  quic::Connection session_a, session_b;  // the sessions' connections, for their packet counts
};

// UDP datagrams both sides sent: two per round trip when every acknowledgement rides on a reply.
std::uint64_t datagrams_sent(Loop& la, const quic::Connection& a, Loop& lb, const quic::Connection& b) {
  return on_thread(la, [&] { return a.stats().udp_datagrams_sent; }) +
         on_thread(lb, [&] { return b.stats().udp_datagrams_sent; });
}

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

int count_from_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::max(10, std::atoi(v)) : fallback;
}

const int kRounds = count_from_env("SK_BENCH_ROUNDS", sk::bench::full_or(5'000, 50));
const int kMoves = count_from_env("SK_BENCH_MOVES", sk::bench::full_or(1'000, 20));

// B's runtime loop: every Ring it hears goes straight back.
asio::awaitable<void> ring_echo(Computer& b, std::string to, int rounds) {
  for (int i = 0; i < rounds;) {
    auto e = co_await b.events.async_recv();
    if (!e) co_return;
    auto* m = std::get_if<event::Message>(&*e);
    if (!m || !m->message.is<M::Ring>()) continue;
    send_to_computer(*b.net, to, M::Ring{});
    ++i;
  }
}

asio::awaitable<void> ring_rounds(Computer& a, std::string to, int rounds, std::vector<double>& us) {
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = SteadyClock::now();
    if (!send_to_computer(*a.net, to, M::Ring{})) std::abort();
    for (;;) {
      auto e = co_await a.events.async_recv();
      if (!e) std::abort();
      auto* m = std::get_if<event::Message>(&*e);
      if (m && m->message.is<M::Ring>()) break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
  }
}

void BM_SessionRingRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    Bench p;
    std::vector<double> us;
    us.reserve(kRounds);
    auto echo = asio::co_spawn(p.lb.io, ring_echo(p.b, p.a.endpoint.id(), kRounds), asio::use_future);
    const auto sent0 = datagrams_sent(p.la, p.session_a, p.lb, p.session_b);
    const double cpu_a0 = on_thread(p.la, thread_cpu_us), cpu_b0 = on_thread(p.lb, thread_cpu_us);
    const auto t0 = SteadyClock::now();
    on(p.la, ring_rounds(p.a, p.b.endpoint.id(), kRounds, us));
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    echo.get();
    state.counters["cpu_us_per_round"] =
        (on_thread(p.la, thread_cpu_us) - cpu_a0 + on_thread(p.lb, thread_cpu_us) - cpu_b0) / kRounds;
    state.counters["datagrams_per_round"] =
        static_cast<double>(datagrams_sent(p.la, p.session_a, p.lb, p.session_b) - sent0) / kRounds;
    report(state, us);
  }
}

Bytes ring_frame() {
  auto text = protocol::encode_message(M::Ring{});
  return Bytes(text.begin(), text.end());
}

asio::awaitable<void> raw_echo(quic::Connection c, int rounds) {
  auto bi = co_await c.accept_bi();
  if (!bi) std::abort();
  for (int i = 0; i < rounds; ++i) {
    auto f = co_await read_stream_frame(bi->recv, kFrameLimit, system_clock());
    if (!f) std::abort();
    if (!(co_await write_owned_frame(bi->send, std::move(f.value()))).ok()) std::abort();
  }
}

asio::awaitable<void> raw_rounds(quic::Connection c, int rounds, std::vector<double>& us) {
  auto bi = co_await c.open_bi();
  if (!bi) std::abort();
  const Bytes frame = ring_frame();
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = SteadyClock::now();
    if (!(co_await write_owned_frame(bi->send, frame)).ok()) std::abort();
    auto f = co_await read_stream_frame(bi->recv, kFrameLimit, system_clock());
    if (!f) std::abort();
    us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
  }
}

void BM_RawStreamFrameRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    Bench p;
    std::vector<double> us;
    us.reserve(kRounds);
    auto echo = asio::co_spawn(p.lb.io, raw_echo(p.raw_server, kRounds), asio::use_future);
    const auto sent0 = datagrams_sent(p.la, p.raw_client, p.lb, p.raw_server);
    const double cpu_a0 = on_thread(p.la, thread_cpu_us), cpu_b0 = on_thread(p.lb, thread_cpu_us);
    const auto t0 = SteadyClock::now();
    on(p.la, raw_rounds(p.raw_client, kRounds, us));
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    echo.get();
    state.counters["cpu_us_per_round"] =
        (on_thread(p.la, thread_cpu_us) - cpu_a0 + on_thread(p.lb, thread_cpu_us) - cpu_b0) / kRounds;
    state.counters["datagrams_per_round"] =
        static_cast<double>(datagrams_sent(p.la, p.raw_client, p.lb, p.raw_server) - sent0) / kRounds;
    report(state, us);
  }
}

// Both round trips in turns of 500 on one pair, so both see the same load.
void BM_RingRoundTripBesideRaw(benchmark::State& state) {
  constexpr int kTurn = 500;
  for (auto _ : state) {
    Bench p;
    std::vector<double> session_us, raw_us;
    const auto t0 = SteadyClock::now();
    for (int done = 0; done < kRounds; done += kTurn) {
      auto raw = asio::co_spawn(p.lb.io, raw_echo(p.raw_server, kTurn), asio::use_future);
      on(p.la, raw_rounds(p.raw_client, kTurn, raw_us));
      raw.get();
      auto echo = asio::co_spawn(p.lb.io, ring_echo(p.b, p.a.endpoint.id(), kTurn), asio::use_future);
      on(p.la, ring_rounds(p.a, p.b.endpoint.id(), kTurn, session_us));
      echo.get();
    }
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    std::sort(session_us.begin(), session_us.end());
    std::sort(raw_us.begin(), raw_us.end());
    const double session = session_us[session_us.size() / 2], raw = raw_us[raw_us.size() / 2];
    state.counters["median_us"] = session;
    state.counters["raw_median_us"] = raw;
    state.counters["added_share"] = session / raw - 1;
  }
}

// One-way timing: the sender stamps the send time of move i, the receiver its arrival.
struct OneWay {
  explicit OneWay(int n) : sent(n), arrived(n) {}
  std::vector<SteadyClock::time_point> sent, arrived;
  double cpu_a = 0, cpu_b = 0;
  std::vector<double> latencies() const {
    std::vector<double> us;
    for (std::size_t i = 0; i < sent.size(); ++i)
      if (arrived[i] != SteadyClock::time_point{})
        us.push_back(std::chrono::duration<double, std::micro>(arrived[i] - sent[i]).count());
    return us;
  }
};

asio::awaitable<void> pause(std::chrono::microseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// Sends n moves 5 ms apart through `send(i)`, on the sender's thread.
template <typename F>
asio::awaitable<void> send_moves(int n, OneWay& w, F send) {
  const double cpu0 = thread_cpu_us();
  for (int i = 0; i < n; ++i) {
    w.sent[i] = SteadyClock::now();
    send(i);
    co_await pause(5ms);
  }
  w.cpu_a = thread_cpu_us() - cpu0;
}

M move_of(int i) { return M::MouseMove{static_cast<double>(i), 1.0, 0, 0}; }

asio::awaitable<void> lane_reader(Computer& b, int n, OneWay& w) {
  const double cpu0 = thread_cpu_us();
  for (int got = 0; got < n;) {
    auto item = co_await b.lane.async_recv();
    if (!item) break;
    const auto* m = item->second.get<M::MouseMove>();
    if (!m) continue;
    w.arrived[static_cast<std::size_t>(m->x)] = SteadyClock::now();
    if (static_cast<int>(m->x) == n - 1) break;
    ++got;
  }
  w.cpu_b = thread_cpu_us() - cpu0;
}

asio::awaitable<void> datagram_reader(quic::Connection c, int n, OneWay& w) {
  const double cpu0 = thread_cpu_us();
  for (;;) {
    auto d = co_await c.read_datagram();
    if (!d) break;
    const auto& bytes = d.value();
    if (bytes.size() < 4) continue;
    int i = 0;
    std::memcpy(&i, bytes.data() + bytes.size() - sizeof i, sizeof i);
    if (i < 0 || i >= n) continue;
    w.arrived[static_cast<std::size_t>(i)] = SteadyClock::now();
    if (i == n - 1) break;
  }
  w.cpu_b = thread_cpu_us() - cpu0;
}

void report_one_way(benchmark::State& state, const OneWay& w, int n) {
  auto us = w.latencies();
  state.counters["arrived"] = static_cast<double>(us.size());
  if (us.empty()) {
    state.SkipWithError("nothing arrived");
    return;
  }
  report(state, us);
  state.counters["cpu_us_sender"] = w.cpu_a / n;
  state.counters["cpu_us_receiver"] = w.cpu_b / n;
  state.counters["cpu_us_both"] = (w.cpu_a + w.cpu_b) / n;
}

void BM_SessionPointerOneWay(benchmark::State& state) {
  for (auto _ : state) {
    Bench p;
    OneWay w(kMoves);
    auto reader = asio::co_spawn(p.lb.io, lane_reader(p.b, kMoves, w), asio::use_future);
    const std::string to = p.b.endpoint.id();
    const auto t0 = SteadyClock::now();
    on(p.la, send_moves(kMoves, w, [&](int i) { send_to_computer(*p.a.net, to, move_of(i)); }));
    reader.get();
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    report_one_way(state, w, kMoves);
  }
}

// The compact bytes the session would send, with the move's number in the last bytes so the
// receiver can time it without decoding.
void BM_RawPointerDatagramOneWay(benchmark::State& state) {
  for (auto _ : state) {
    Bench p;
    OneWay w(kMoves);
    auto reader = asio::co_spawn(p.lb.io, datagram_reader(p.raw_server, kMoves, w), asio::use_future);
    auto sample = protocol::encode_compact_datagram(move_of(kMoves));
    if (!sample) std::abort();
    const auto t0 = SteadyClock::now();
    on(p.la, send_moves(kMoves, w, [&](int i) {
      Bytes bytes(sample->begin(), sample->end());
      if (bytes.size() < sizeof i) bytes.resize(sizeof i);
      std::memcpy(bytes.data() + bytes.size() - sizeof i, &i, sizeof i);
      (void)p.raw_client.send_datagram(std::move(bytes));
    }));
    reader.get();
    state.SetIterationTime(std::chrono::duration<double>(SteadyClock::now() - t0).count());
    report_one_way(state, w, kMoves);
  }
}

// What the session itself does for one pointer datagram, without the QUIC layer or the wake-ups
// around it: the lane on the sending side, the compact bytes, and on the receiving side decoding,
// the lane's order check and the hand-over to the input lane.
void BM_SessionPointerWorkPerDatagram(benchmark::State& state) {
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  auto net = new_net_state(quic::public_key_of(bench::seed()), std::nullopt, std::move(tx));
  auto [ltx, lane] = kit::Channel<Lane>::unbounded();
  set_input_lane(*net, std::move(ltx));
  const std::string from = "a";
  PointerLanes sending, receiving;
  double x = 0;
  for (auto _ : state) {
    sending.hold(M::MouseMove{x, 1.0, 0, 0});
    x += 1;
    for (auto& m : sending.take()) {
      auto bytes = datagram_bytes(m, DatagramMode::Compact);
      auto decoded = protocol::decode_datagram(*bytes);
      if (!decoded || !is_pointer(*decoded)) std::abort();
      if (receiving.check_incoming(*decoded)) deliver_incoming(*net, from, std::move(*decoded));
    }
    benchmark::DoNotOptimize(lane.try_recv());
  }
}

BENCHMARK(BM_RawStreamFrameRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionRingRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingRoundTripBesideRaw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPointerDatagramOneWay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionPointerOneWay)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionPointerWorkPerDatagram);


// 256 MiB as 1 MiB bulk chunks from the session's queue to released ItemArrived events, and
// through a port forward, each beside the same bytes written on one raw stream of the bare
// connection: the two take turns, so both see the same load.
constexpr std::size_t kBulkChunk = 1 << 20;
const std::size_t kBulkChunks = sk::bench::full_or<std::size_t>(256, 4);
const std::size_t kBulkTotal = kBulkChunk * kBulkChunks;

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Time and CPU of the measured runs and of the raw ones beside them.
struct Turns {
  double secs = 0, cpu = 0, raw_secs = 0, raw_cpu = 0;
  // One turn each; the measured one's time is the iteration's.
  template <typename Raw, typename Measured>
  void turn(benchmark::State& state, Raw&& raw, Measured&& measured) {
    time(raw, raw_secs, raw_cpu);
    state.SetIterationTime(time(measured, secs, cpu));
  }
  template <typename F>
  static double time(F&& f, double& secs, double& cpu) {
    const double cpu0 = process_cpu_s();
    const auto t0 = SteadyClock::now();
    f();
    const double took = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    secs += took;
    cpu += process_cpu_s() - cpu0;
    return took;
  }
  void report(benchmark::State& state, double runs) const {
    const double gib = static_cast<double>(kBulkTotal) * runs / (1 << 30);
    state.counters["MB/s"] = static_cast<double>(kBulkTotal) * runs / secs / 1e6;
    state.counters["raw_MB/s"] = static_cast<double>(kBulkTotal) * runs / raw_secs / 1e6;
    state.counters["share_of_raw"] = raw_secs / secs;
    state.counters["cpu_s_per_GiB"] = cpu / gib;
    state.counters["raw_cpu_s_per_GiB"] = raw_cpu / gib;
  }
};

asio::awaitable<void> write_raw(quic::Connection conn, const Bytes& chunk) {
  auto s = co_await conn.open_uni();
  if (!s) std::abort();
  for (std::size_t n = 0; n < kBulkChunks; ++n)
    if (!(co_await s->write_all(chunk)).ok()) std::abort();
  (void)s->finish();
}

asio::awaitable<std::size_t> read_raw(quic::Connection conn) {
  auto s = co_await conn.accept_uni();
  if (!s) std::abort();
  std::size_t total = 0;
  for (;;) {
    auto r = co_await s->read_chunk(kBulkChunk);
    if (!r || !r.value()) co_return total;
    total += r.value()->size();
  }
}

void raw_bulk(Bench& bench, const Bytes& chunk) {
  auto read = asio::co_spawn(bench.lb.io, read_raw(bench.raw_server), asio::use_future);
  asio::co_spawn(bench.la.io, write_raw(bench.raw_client, chunk), asio::detached);
  if (read.get() != kBulkTotal) std::abort();
}

void session_bulk(Bench& bench, const Bytes& chunk, const kit::Sender<BulkChunk>& queue) {
  std::thread feed([&] {
    for (std::uint32_t n = 0; n < kBulkChunks; ++n) {
      BulkChunk c;
      c.payload = chunk;
      c.chunk = n;
      if (!queue.send(std::move(c)).sent()) std::abort();
    }
  });
  std::size_t got = 0;
  while (got < kBulkChunks) {
    auto e = bench.b.events.recv();
    if (!e) std::abort();
    if (auto* c = std::get_if<event::ItemArrived>(&*e)) {
      if (c->chunk % kBulkChunks != got || c->payload.size() != kBulkChunk) std::abort();
      ++got;  // the event goes here, and with it the permit
    }
  }
  feed.join();
}

void BM_SessionBulkChunks(benchmark::State& state) {
  Bench bench;
  auto queue = blob_channel_of(*bench.a.net, bench.b.endpoint.id());
  if (!queue) std::abort();
  const Bytes chunk(kBulkChunk, 0x5a);
  Turns t;
  for (auto _ : state) {
    t.turn(state, [&] { raw_bulk(bench, chunk); }, [&] { session_bulk(bench, chunk, *queue); });
  }
  t.report(state, static_cast<double>(state.iterations()));
}

// A port forward: a program's TCP connection to Alpha's forward port, through a tunnel of the
// session to a TCP sink on one of Bravo's open ports. As in the program, Alpha's forward runs on
// the runtime's workers rather than on the endpoint's thread, Bravo's target sockets likewise,
// and the sink is a program of its own.
asio::awaitable<std::size_t> tcp_sink(std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
  asio::error_code ec;
  asio::ip::tcp::socket s(acceptor->get_executor());
  co_await acceptor->async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return 0;
  std::vector<std::uint8_t> buf(256 * 1024);
  std::size_t got = 0;
  while (got < kBulkTotal) {
    const std::size_t n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    got += n;
  }
  co_return got;
}

void forward_once(Loop& target, std::shared_ptr<asio::ip::tcp::acceptor> acceptor, std::uint16_t port,
                  const Bytes& chunk) {
  auto got = asio::co_spawn(target.io, tcp_sink(std::move(acceptor)), asio::use_future);
  std::thread program([&] {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::address_v4::loopback(), port});
    for (std::size_t n = 0; n < kBulkChunks; ++n) asio::write(s, asio::buffer(chunk));
    s.shutdown(asio::ip::tcp::socket::shutdown_send);
    // Held open until the sink has it all, so nothing is cut short.
    std::uint8_t b;
    asio::error_code ec;
    (void)s.read_some(asio::buffer(&b, 1), ec);
  });
  const std::size_t arrived = got.get();
  program.join();
  if (arrived != kBulkTotal) std::abort();
}

void BM_PortForward(benchmark::State& state) {
  Bench bench;
  // Dropped before the bench, so what their tunnels hand back to the endpoints still lands.
  Loop workers_a, workers_b, target;
  bench.b.opts.tunnels.relay_executor->write([&](auto& e) { e = workers_b.io.get_executor(); });
  auto acceptor = on_thread(target, [&] {
    return std::make_shared<asio::ip::tcp::acceptor>(target.io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  });
  const std::uint16_t sink_port = acceptor->local_endpoint().port();
  bench.b.opts.tunnels.open_ports->write([&](auto& ports) { ports.insert(sink_port); });
  auto allowed = std::make_shared<const proxy::OwnerCheck>(
      [](const asio::ip::tcp::endpoint&, const asio::ip::tcp::endpoint&) {
        return proxy::OwnerAnswer{proxy::OwnerAnswer::Kind::Allowed, ""};
      });
  auto forward = on_thread(workers_a, [&] {
    return proxy::serve_local_port(workers_a.io.get_executor(), 0, proxy::mode::ForwardTo{"localhost", sink_port},
                                   tunnel_opener(bench.a.net, bench.b.endpoint.id()), allowed);
  });
  if (!forward) std::abort();
  const Bytes chunk(kBulkChunk, 0x5a);
  Turns t;
  for (auto _ : state) {
    t.turn(state, [&] { raw_bulk(bench, chunk); }, [&] { forward_once(target, acceptor, forward->port(), chunk); });
  }
  t.report(state, static_cast<double>(state.iterations()));
  on_thread(workers_a, [&] { *forward = proxy::LocalProxy(); });
  on_thread(target, [&] { acceptor->close(); });
  bench.b.opts.tunnels.relay_executor->write([](auto& e) { e.reset(); });
  bench::wait_for_tunnels_to_end(bench.b, bench.lb);
}

BENCHMARK(BM_SessionBulkChunks)->Iterations(sk::bench::iterations(4))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortForward)->Iterations(sk::bench::iterations(4))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sk::net

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
