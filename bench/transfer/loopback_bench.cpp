// One file from one runtime to another over a loopback connection, from the
// first FileRequest to the file saved in the received folder, beside one raw
// QUIC stream of the same size between two endpoints set up the same way, in the
// same run. SK_BENCH_MIB changes the size (1024 by default).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/loopback_testing.h"
#include "core/transfer/chunks.h"
#include "bench/smoke.h"

namespace sk::runtime {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t MiB = 1024 * 1024;

std::size_t bench_bytes() {
  const char* v = std::getenv("SK_BENCH_MIB");
  return (v ? std::strtoull(v, nullptr, 10) : sk::bench::full_or<std::size_t>(1024, 8)) * MiB;
}

void write_file(const fs::path& p, std::size_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::string piece(transfer::kChunkSize, '\0');
  for (std::size_t done = 0, c = 0; done < bytes; done += piece.size(), ++c) {
    for (std::size_t i = 0; i < piece.size(); i += 64) piece[i] = static_cast<char>(c * 7 + i);
    out.write(piece.data(), static_cast<std::streamsize>(std::min(piece.size(), bytes - done)));
  }
}

void BM_FileOverLoopback(benchmark::State& state) {
  const std::size_t bytes = bench_bytes();
  for (auto _ : state) {
    testing::LoopbackPair pair;
    if (!pair.connect()) {
      state.SkipWithError("the runtimes did not connect");
      return;
    }
    const fs::path file = pair.a->dir.path() / "big.bin";
    write_file(file, bytes);
    // Hash the file into the sender's memory first: the offer's own hashing is not the transfer.
    (void)transfer::collect_copied_files({file}, transfer::kSendFileLimit, pair.a->rt->clip->file_hashes);
    post_command(*pair.a->rt, command::SendFiles{pair.b->id(), {file.string()}});
    std::uint64_t seq = 0;
    while (seq == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard lock(pair.a->rt->transfers.sends_mu);
      if (!pair.a->rt->transfers.sends.empty()) seq = pair.a->rt->transfers.sends.begin()->first;
    }
    const transfer::ItemKey key{pair.a->id(), seq, 0};
    const fs::path saved = pair.b->dir.path() / "received" / "big.bin";
    // The first request is when the item appears in Bravo's registry.
    while (!pair.b->rt->transfers.incoming->next_chunk_of(key)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto start = SteadyClock::now();
    while (!fs::exists(saved)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
    state.SetIterationTime(secs);
    state.counters["GB/s"] = static_cast<double>(bytes) / secs / 1e9;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One raw stream between two endpoints with the session's settings: 64 KiB writes in, read out.
void BM_RawQuicStream(benchmark::State& state) {
  const std::size_t bytes = bench_bytes();
  for (auto _ : state) {
    testing::LoopbackPair pair(false);  // its two endpoints on their threads; no session
    auto& a = *pair.a;
    auto& b = *pair.b;
    // The coroutine lambdas are named: a temporary closure would be gone while they run.
    auto accept = [&]() -> asio::awaitable<quic::Connection> {
      auto in = co_await b.endpoint.accept();
      auto c = co_await in->finish(std::chrono::seconds(10));
      net::connection_tuning(c.value());
      co_return c.value();
    };
    auto server = asio::co_spawn(*b.io, accept(), asio::use_future);
    std::vector<quic::Addr> to{quic::testing::loopback_of(b.endpoint)};
    auto dial = [&]() -> asio::awaitable<quic::Connection> {
      const auto alpns = net::alpn_for_generation();
      auto c = co_await a.endpoint.dial(to, b.endpoint.public_key(), alpns,
                                        std::chrono::seconds(10));
      net::connection_tuning(c.value());
      co_return c.value();
    };
    auto client = asio::co_spawn(*a.io, dial(), asio::use_future).get();
    auto conn = server.get();
    const auto start = SteadyClock::now();
    auto read_all = [&]() -> asio::awaitable<std::size_t> {
      auto rx = co_await conn.accept_uni();
      std::size_t n = 0;
      for (;;) {
        auto piece = co_await rx->read_chunk(1 << 20);
        if (!piece || !piece.value()) co_return n;
        n += piece.value()->size();
      }
    };
    auto got = asio::co_spawn(*b.io, read_all(), asio::use_future);
    auto write_all = [&]() -> asio::awaitable<void> {
      auto tx = co_await client.open_uni();
      for (std::size_t sent = 0; sent < bytes; sent += transfer::kChunkSize) {
        std::vector<quic::Bytes> one;
        one.emplace_back(transfer::kChunkSize, 1);
        if (!(co_await tx->write_owned(std::move(one))).ok()) co_return;
      }
      (void)tx->finish();
    };
    asio::co_spawn(*a.io, write_all(), asio::detached);
    const std::size_t n = got.get();
    const double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (n < bytes) state.SkipWithError("the stream ended short");
    state.SetIterationTime(secs);
    state.counters["GB/s"] = static_cast<double>(n) / secs / 1e9;
    std::promise<void> done_a, done_b;
    asio::post(*a.io, [&] { client = quic::Connection(); done_a.set_value(); });
    asio::post(*b.io, [&] { conn = quic::Connection(); done_b.set_value(); });
    done_a.get_future().wait();
    done_b.get_future().wait();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_RawQuicStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileOverLoopback)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sk::runtime

BENCHMARK_MAIN();
