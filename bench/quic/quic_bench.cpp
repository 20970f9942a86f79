// The connectivity layer's speed on loopback beside plain TCP and UDP in the same run:
// one-stream bulk throughput, datagram round trips, CPU time per GiB moved, and bulk throughput
// beside a connection that floods the endpoint with streams nobody takes.

#include <benchmark/benchmark.h>

#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "bench/loopback.h"
#include "core/quic/endpoint.h"
#include "bench/smoke.h"

namespace sk::quic {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t MiB = 1024 * 1024;

// SK_BENCH_MIB is read as a decimal count of MiB, so 64 gives 67108864 bytes. The bulk runs divide
// by this size, so it must be above zero.
std::size_t bulk_bytes() {
  const char* v = std::getenv("SK_BENCH_MIB");
  return (v ? std::strtoull(v, nullptr, 10) : sk::bench::full_or<std::size_t>(1024, 8)) * MiB;
}

// User and system time of the whole process, all threads together, so a difference of two readings
// covers both ends of a transfer. 2 s and 1 s with 300000 and 400000 microseconds give 3.7.
double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

using bench::Loop;
using bench::on;

// CPU seconds per GiB of each bulk run, by bench name, so the QUIC figures can be set against
// TCP's from the same process once all have run.
std::map<std::string, std::vector<double>>& cpu_per_gib() {
  // Created on first use and kept until the process ends, so the runs can add to it and main can
  // print it afterwards. There is no lock: entries are added from the thread that runs the
  // benchmark, not from the loops.
  static std::map<std::string, std::vector<double>> runs;
  return runs;
}

// Takes a copy, so sorting leaves the recorded order alone. The list must not be empty; map
// entries are made only by a push_back, which ensures that. For {1, 4, 2, 3}, m is 2 and the
// result is (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

void print_cpu_per_gib() {
  const auto& runs = cpu_per_gib();
  auto tcp = runs.find("tcp");
  for (const auto& [name, v] : runs) {
    std::printf("cpu per GiB, %s bulk, both ends: %.3f s (median of %zu)\n", name.c_str(), median(v), v.size());
  }
  // With the TCP run filtered out there is nothing to divide by, so the absolute figures above are
  // printed and the ratios left out.
  if (tcp == runs.end()) return;
  for (const auto& [name, v] : runs) {
    if (name != "tcp") std::printf("cpu per GiB, %s / tcp: %.2f\n", name.c_str(), median(v) / median(tcp->second));
  }
}

// Both ends get these limits, each in a configuration of its own. The 32 MiB window is smaller
// than a full bulk transfer, so the sender depends on the receiver reading along.
std::shared_ptr<const TransportConfig> admitted_config(Congestion cc) {
  auto c = std::make_shared<TransportConfig>();
  c->max_bidi_streams = 512;
  c->max_uni_streams = 100;
  c->connection_window = 32 * MiB;
  c->congestion = cc;
  return c;
}

bench::Binding binding(Congestion cc) {
  bench::Binding b;
  b.transport = admitted_config(cc);
  return b;
}

// Two endpoints on two threads, connected.
struct QuicPair : bench::Pair {
  explicit QuicPair(Congestion cc) : bench::Pair(binding(cc), binding(cc)) {}
};

// Moves `total` bytes over one new one-way stream from the dialler to the acceptor; the bytes
// that arrived.
std::size_t bulk_once(QuicPair& p, std::size_t total) {
  // Named: a temporary closure would be gone while the coroutine still reads its captures.
  auto read_all = [&]() -> asio::awaitable<std::size_t> {
    // Waits until the dialler's stream arrives, so the reader can be started before the stream
    // exists.
    auto r = co_await p.server.accept_uni();
    std::size_t got = 0;
    for (;;) {
      auto c = co_await r->read_chunk(256 * 1024);
      // An error and the regular end of the stream both stop the count. The caller tells them
      // apart by comparing the bytes that arrived with the total.
      if (!c.ok() || !c.value()) break;
      got += c.value()->size();
    }
    co_return got;
  };
  // The reader has to run before the writer is waited for: a total beyond the connection window
  // would otherwise leave the writer waiting for credit that nobody grants.
  auto recv = asio::co_spawn(p.lb.io, read_all(), asio::use_future);
  // This closure may stay unnamed, because on() returns only with the coroutine's result and the
  // temporary lives until that statement ends.
  on(p.la, [&]() -> asio::awaitable<bool> {
    auto s = co_await p.client.open_uni();
    std::size_t left = total;
    while (left > 0) {
      std::size_t n = std::min<std::size_t>(left, 256 * 1024);
      std::vector<Bytes> one;
      // write_owned takes the buffer over, so each piece needs a new one, and allocating and
      // filling it counts towards the run's time and CPU. The last piece is whatever is left, when
      // that is below 256 KiB.
      one.emplace_back(n, std::uint8_t{0x5a});
      if (!(co_await s->write_owned(std::move(one))).ok()) co_return false;
      left -= n;
    }
    (void)s->finish();
    co_return true;
  }());
  return recv.get();
}

// The names are keys in cpu_per_gib(), so they must differ from each other and from "tcp". Without
// a default label the compiler can warn about an enumerator that has no case, and the return after
// the switch serves Bbr.
const char* bulk_name(Congestion cc) {
  switch (cc) {
    case Congestion::Cubic: return "quic cubic";
    case Congestion::NewReno: return "quic newreno";
    case Congestion::Bbr: break;
  }
  return "quic bbr";
}

void BM_QuicBulk(benchmark::State& state, Congestion cc) {
  const std::size_t total = bulk_bytes();
  for (auto _ : state) {
    QuicPair p(cc);
    // Read after the pair is connected, so setup and handshake are in neither the CPU figure nor
    // the time.
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::size_t got = bulk_once(p, total);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    if (got != total) state.SkipWithError("short transfer");
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(total) / secs / 1e6;
    // Scaled to one GiB whatever the size moved: 0.02 s for 8 MiB is 0.02 / 0.0078125 = 2.56 s. A
    // short transfer would distort this, so it stays out of the summary.
    state.counters["cpu_s_per_GiB"] = cpu / (static_cast<double>(total) / (1024.0 * MiB));
    if (got == total) cpu_per_gib()[bulk_name(cc)].push_back(state.counters["cpu_s_per_GiB"]);
    // The statistics are read on the loop that drives the connection, so they aren't read while
    // that thread changes them. The server's are read on its own loop for the same reason.
    auto st = on(p.la, [&]() -> asio::awaitable<ConnectionStats> { co_return p.client.stats(); }());
    state.counters["lost_pkts"] = static_cast<double>(st.packets_lost);
    state.counters["cwnd_KiB"] = static_cast<double>(st.cwnd) / 1024;
    state.counters["srtt_us"] = static_cast<double>(st.rtt.count());
    // Per-packet work sets the pace: how large the data packets were and how many packets the
    // receiver sent back (acknowledgements, flow credit) per hundred it took.
    auto rs = on(p.lb, [&]() -> asio::awaitable<ConnectionStats> { co_return p.server.stats(); }());
    // Guards the two divisions. 8 MiB in 6000 datagrams gives about 1398 stream bytes per
    // datagram, and 120 datagrams sent back for those 6000 give 2 per hundred.
    if (rs.udp_datagrams_received > 0) {
      state.counters["pkt_bytes"] = static_cast<double>(total) / static_cast<double>(rs.udp_datagrams_received);
      state.counters["acks_per_100"] =
          100.0 * static_cast<double>(rs.udp_datagrams_sent) / static_cast<double>(rs.udp_datagrams_received);
    }
  }
}

// The second number in statm is the resident size in pages, so 25600 pages of 4096 bytes are 100
// MiB. If the file can't be opened or parsed the result is 0.
double rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / MiB;
}

// Opens streams, writes ten bytes on each and ends it, as fast as the other side lets it.
asio::awaitable<void> flood(Connection c, bool bidi, std::atomic<std::uint64_t>& opened) {
  // A failed open is the only way out, so the coroutine runs for as long as its connection takes
  // new streams. The results of writing and finishing are ignored, since only the opening counts.
  for (;;) {
    if (bidi) {
      auto s = co_await c.open_bi();
      if (!s.ok()) co_return;
      // Atomic because the benchmark's thread reads the count while the flood's loop is adding to
      // it.
      ++opened;
      const Bytes payload(10, 1);
      (void)co_await s->send.write_all(payload);
      (void)s->send.finish();
    } else {
      auto s = co_await c.open_uni();
      if (!s.ok()) co_return;
      ++opened;
      const Bytes payload(10, 2);
      (void)co_await s->write_all(payload);
      (void)s->finish();
    }
  }
}

// A second computer opens and ends two-way and one-way streams as fast as it can on the same
// endpoint, and nobody takes them: the bulk transfers beside it keep their speed and the process's
// memory stays where it was. SK_BENCH_FLOOD_S sets how long (default 10 s).
void BM_QuicBulkBesideStreamFlood(benchmark::State& state) {
  const std::size_t total = bulk_bytes();
  const char* v = std::getenv("SK_BENCH_FLOOD_S");
  const auto span = std::chrono::seconds(v ? std::strtoull(v, nullptr, 10) : sk::bench::full_or<unsigned long long>(10, 1));
  for (auto _ : state) {
    QuicPair p(Congestion::Bbr);
    // The flooding endpoint has a thread of its own, so its work doesn't run on the client's loop.
    // What it shares with the bulk transfer is the accepting endpoint p.b and that endpoint's
    // loop.
    Loop lf;
    Endpoint f = bench::bind_on(lf, binding(Congestion::Bbr));
    Connection flooder, flooded;
    std::tie(flooder, flooded) = bench::connect(lf, f, p.lb, p.b);
    std::atomic<std::uint64_t> opened{0};
    asio::co_spawn(lf.io, flood(flooder, true, opened), asio::detached);
    asio::co_spawn(lf.io, flood(flooder, false, opened), asio::detached);
    // One transfer first, so the buffers a transfer needs are in place before memory is measured.
    (void)bulk_once(p, total);
    const double rss0 = rss_mib();
    const auto t0 = Clock::now();
    // The time is checked only between transfers, so a run may go past its span: with 10 s and
    // transfers of 3 s, the fourth starts at 9 s and ends at 12 s. The rate divides by the time
    // really taken, not by the span.
    std::size_t moved = 0;
    while (Clock::now() - t0 < span) moved += bulk_once(p, total);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(moved) / secs / 1e6;
    // Counts both kinds of stream from the start of the flood, including those opened during the
    // first, unmeasured transfer.
    state.counters["streams_opened"] = static_cast<double>(opened.load());
    state.counters["rss_growth_MiB"] = rss_mib() - rss0;
    // Each handle is dropped on the thread of the loop it belongs to, the connection before its
    // endpoint. The accepted end belongs to p.lb and is released there.
    bench::on_thread(lf, [&] {
      flooder = Connection();
      f = Endpoint();
    });
    bench::on_thread(p.lb, [&] { flooded = Connection(); });
  }
}

void BM_TcpBulk(benchmark::State& state) {
  const std::size_t total = bulk_bytes();
  for (auto _ : state) {
    Loop la, lb;
    asio::ip::tcp::acceptor acc(lb.io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket srv(lb.io), cli(la.io);
    // Accepting starts before the blocking connect on this thread, and get() then makes sure srv
    // is connected before the reader uses it.
    auto accepted = acc.async_accept(srv, asio::use_future);
    cli.connect(acc.local_endpoint());
    accepted.get();
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    // Reading needs its own thread: the blocking writes below stall once the socket buffers are
    // full.
    std::thread reader([&] {
      std::vector<std::uint8_t> buf(256 * 1024);
      std::size_t got = 0;
      asio::error_code ec;
      // The sender doesn't close its socket before the join, so the reader stops by byte count and
      // not at an end of stream.
      while (got < total) {
        std::size_t n = srv.read_some(asio::buffer(buf), ec);
        if (ec) break;
        got += n;
      }
    });
    std::vector<std::uint8_t> block(256 * 1024, 0x5a);
    for (std::size_t left = total; left > 0;) {
      std::size_t n = std::min(left, block.size());
      asio::write(cli, asio::buffer(block.data(), n));
      left -= n;
    }
    reader.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(total) / secs / 1e6;
    state.counters["cpu_s_per_GiB"] = (cpu_seconds() - cpu0) / (static_cast<double>(total) / (1024.0 * MiB));
    // print_cpu_per_gib looks up this exact key as the base of its ratios.
    cpu_per_gib()["tcp"].push_back(state.counters["cpu_s_per_GiB"]);
  }
}

// Sorts the caller's samples in place and picks by position: with 20000 of them the median is at
// index 10000 and the p99 at index 19800.
void report_rtts(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Both sides of each round-trip run count to this number, which is how the echo side knows when to
// stop.
constexpr int kPings = 20'000;

void BM_QuicDatagramRtt(benchmark::State& state) {
  for (auto _ : state) {
    QuicPair p(Congestion::Bbr);
    auto echo_all = [&]() -> asio::awaitable<void> {
      for (int i = 0; i < kPings; ++i) {
        auto d = co_await p.server.read_datagram();
        if (!d.ok()) co_return;
        (void)p.server.send_datagram(std::move(d.value()));
      }
    };
    // The echo side is started first, and its closure has a name because it must outlive this
    // statement.
    auto echo = asio::co_spawn(p.lb.io, echo_all(), asio::use_future);
    std::vector<double> us;
    us.reserve(kPings);
    const auto t0 = Clock::now();
    // One datagram is under way at a time, so a sample is a plain round trip with no queueing
    // behind other pings.
    on(p.la, [&]() -> asio::awaitable<bool> {
      for (int i = 0; i < kPings; ++i) {
        auto s = Clock::now();
        if (!p.client.send_datagram(Bytes(64, 1)).ok()) co_return false;
        auto d = co_await p.client.read_datagram();
        if (!d.ok()) co_return false;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
      }
      co_return true;
    }());
    echo.get();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    report_rtts(state, us);
  }
}

void BM_UdpPingPong(benchmark::State& state) {
  for (auto _ : state) {
    // The context is never run. Both sockets are used with blocking calls only, one on each
    // thread.
    asio::io_context io;
    asio::ip::udp::socket a(io, {asio::ip::address_v4::loopback(), 0}), b(io, {asio::ip::address_v4::loopback(), 0});
    std::thread echo([&] {
      std::uint8_t buf[2048];
      asio::ip::udp::endpoint from;
      for (int i = 0; i < kPings; ++i) {
        std::size_t n = b.receive_from(asio::buffer(buf), from);
        b.send_to(asio::buffer(buf, n), from);
      }
    });
    std::vector<double> us;
    us.reserve(kPings);
    // 64 bytes, the size of the QUIC pings, so the two round trips carry the same payload.
    std::uint8_t msg[64] = {1}, buf[2048];
    const auto t0 = Clock::now();
    for (int i = 0; i < kPings; ++i) {
      auto s = Clock::now();
      a.send_to(asio::buffer(msg), b.local_endpoint());
      a.receive(asio::buffer(buf));
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - s).count());
    }
    echo.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    report_rtts(state, us);
  }
}

// One iteration moves the whole amount, and manual time takes only what SetIterationTime reports,
// leaving connection setup out. Repetitions asked for on the command line add more samples to the
// CPU medians.
BENCHMARK(BM_TcpBulk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuicBulk, bbr, Congestion::Bbr)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuicBulk, cubic, Congestion::Cubic)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuicBulk, newreno, Congestion::NewReno)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpPingPong)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuicDatagramRtt)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuicBulkBesideStreamFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sk::quic

int main(int argc, char** argv) {
  // sodium_init gives 1 when the library is already set up, so only a negative value is a failure.
  if (sodium_init() < 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Has to come after the runs, which fill the map it prints.
  sk::quic::print_cpu_per_gib();
  benchmark::Shutdown();
  return 0;
}
