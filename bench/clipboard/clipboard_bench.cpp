// A copied 3840 x 2160 picture turned into PNG: the first time, and again from
// the one-picture cache; and what the other side pays to take it back to pixels.
#include <benchmark/benchmark.h>

#include "app/clipboard/clipboard.h"
#include "core/clipboard/png.h"
#include "platform/sim/sim_clipboard.h"

namespace {

using sk::platform::ClipboardPicture;

// Something like a desktop: flat areas, gradients and some noise.
ClipboardPicture screenshot(std::uint8_t salt) {
  constexpr std::uint32_t w = 3840, h = 2160;
  ClipboardPicture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t noise = 12345 + salt;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t(y) * w + x) * 4];
      noise = noise * 1103515245 + 12345;
      const bool window = (x / 640 + y / 360) % 3 == 0;
      px[0] = window ? 0xf0 : std::uint8_t(x * 255 / w);
      px[1] = window ? 0xf0 : std::uint8_t(y * 255 / h);
      px[2] = std::uint8_t(window ? 0xf0 : (noise >> 24) & 0x1f);
      px[3] = 0xff;
    }
  }
  return p;
}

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
