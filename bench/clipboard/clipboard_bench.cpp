// A copied 3840 x 2160 picture turned into PNG: the first time, and again from
// the one-picture cache; and what the other side pays to take it back to pixels.
#include <benchmark/benchmark.h>

#include "app/clipboard/clipboard.h"
#include "core/clipboard/png.h"
#include "bench/clipboard/screenshot.h"
#include "platform/sim/sim_clipboard.h"

namespace {

using sk::bench::screenshot;
using sk::platform::ClipboardPicture;

void ReadPngFirst(benchmark::State& state) {
  std::uint8_t salt = 0;
  std::vector<ClipboardPicture> pictures = {screenshot(1), screenshot(2)};
  sk::sim::SimClipboard board;
  for (auto _ : state) {
    board.copy({.picture = pictures[++salt % 2]});  // a new picture each time: no cache hit
    auto png = sk::clipboard::read_png(board);
    benchmark::DoNotOptimize(png);
    state.counters["png_bytes"] = double(png->png->size());
  }
}
BENCHMARK(ReadPngFirst)->Unit(benchmark::kMillisecond);

void ReadPngCached(benchmark::State& state) {
  sk::sim::SimClipboard board;
  board.copy({.picture = screenshot(3)});
  (void)sk::clipboard::read_png(board);
  for (auto _ : state) benchmark::DoNotOptimize(sk::clipboard::read_png(board));
}
BENCHMARK(ReadPngCached)->Unit(benchmark::kMillisecond);

// The encode on one side and the decode on the other, the floor of a copy between computers.
void ReadPngThenDecode(benchmark::State& state) {
  std::uint8_t salt = 0;
  std::vector<ClipboardPicture> pictures = {screenshot(4), screenshot(5)};
  sk::sim::SimClipboard board;
  for (auto _ : state) {
    board.copy({.picture = pictures[++salt % 2]});
    auto png = sk::clipboard::read_png(board);
    auto back = sk::clipboard::decode_png_rgba(*png->png);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(ReadPngThenDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
