// Hashing speed of the content hash: a file in the page cache and bytes in
// memory, 1 GiB each; and 1 GiB through the receiving side (registry, writer
// thread, SHA-256 check) from the first chunk to the saved file.
// SK_BENCH_MIB changes the size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/transfer/chunks.h"
#include "core/transfer/hash.h"
#include "core/transfer/receiving/incoming.h"
#include "core/util/sha256.h"
#include "bench/smoke.h"

namespace sk::transfer {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t MiB = 1024 * 1024;

// SK_BENCH_MIB is read as a decimal count of MiB and wins over both built-in sizes, 1024 and 8; a
// value of 256 gives 268,435,456 bytes.
std::size_t bench_bytes() {
  const char* v = std::getenv("SK_BENCH_MIB");
  return (v ? std::strtoull(v, nullptr, 10) : sk::bench::full_or<std::size_t>(1024, 8)) * MiB;
}

struct Scratch {
  fs::path dir;
  Scratch() {
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable string.
    std::string tmpl = (fs::temp_directory_path() / "sk-bench-transfer-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    // With the error_code overload a failed removal is not thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Bytes pattern(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 12345;
  for (auto& c : b) {
    // The product wraps at 32 bits and the top byte is kept, since the low bits of such a
    // generator repeat after short runs. The start value is fixed, so each call gives the same
    // bytes, the first being 211.
    x = x * 1103515245u + 12345u;
    c = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

void BM_DigestHexInMemory(benchmark::State& state) {
  Bytes data = pattern(bench_bytes());
  for (auto _ : state) benchmark::DoNotOptimize(util::digest_hex(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_ContentHashPageCache(benchmark::State& state) {
  Scratch s;
  fs::path file = s.dir / "big";
  {
    // Stream and block both end with these braces: the file is flushed and closed before it is
    // hashed, and the 64 MiB are freed.
    Bytes block = pattern(64 * MiB);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t done = 0; done < bench_bytes(); done += block.size()) {
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  benchmark::DoNotOptimize(content_hash(file));  // into the page cache
  for (auto _ : state) {
    auto h = content_hash(file);
    if (!h) state.SkipWithError("hashing failed");
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_bytes()));
}

// What the runtime sees of the registry: a file offer, then its chunks.
class Host : public TransferHost {
 public:
  void offer_finished(const std::string&, std::uint64_t, IncomingOffer offer) override {
    // The flag changes under the mutex the benchmark waits with, so the wake-up can't fall between
    // its test of done and its sleep.
    std::lock_guard lock(mu);
    done = true;
    saved = offer.saved.size();
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::size_t saved = 0;
};

void BM_ReceiveOneFile(benchmark::State& state) {
  Scratch s;
  std::size_t total = bench_bytes();
  Bytes block = pattern(kChunkSize);
  util::Sha256 sha;
  // The chunks sent below all carry this one block, so the hash to announce is built without
  // holding the whole file in memory.
  for (std::size_t done = 0; done < total; done += kChunkSize) sha.update(block);
  std::string hash = sha.finish_hex();
  std::uint64_t seq = 0;
  for (auto _ : state) {
    auto host = std::make_shared<Host>();
    auto reg = IncomingTransfers::create({s.dir / "partial", "this computer", std::chrono::milliseconds(100)});
    reg->set_host(host);
    reg->screen_file_offer("peer", ++seq, {ClipItem::File{"big", total, hash, ""}});
    for (std::uint32_t i = 0; i < chunk_count(total); ++i) {
      reg->chunk_arrived("peer", IncomingChunk{block, seq, i, 0}, nullptr);
    }
    std::unique_lock lock(host->mu);
    // If the file is finished before the wait begins, done is already true and the wait returns at
    // once.
    host->cv.wait(lock, [&] { return host->done; });
    if (host->saved != 1) state.SkipWithError("the file was not saved");
    lock.unlock();
    // Clearing the folder is not timed, and the next round starts without it.
    state.PauseTiming();
    fs::remove_all(s.dir / "partial");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

BENCHMARK(BM_DigestHexInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sk::bench::min_time(2));
BENCHMARK(BM_ContentHashPageCache)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sk::bench::min_time(2));
// Wall time is used because the writer thread's work would not show in this thread's CPU time.
BENCHMARK(BM_ReceiveOneFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sk::bench::min_time(2));

}  // namespace
}  // namespace sk::transfer

BENCHMARK_MAIN();
