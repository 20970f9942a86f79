// A 3840 x 2160 picture copied on one runtime and put on the other's clipboard
// over a loopback connection, from the send to the picture on the clipboard,
// beside what the two ends must do anyway in the same run: the PNG encode on
// one side and the decode on the other.

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "app/clipboard/clipboard.h"
#include "app/runtime/loopback_testing.h"
#include "bench/clipboard/screenshot.h"
#include "core/clipboard/png.h"
#include "platform/sim/sim_clipboard.h"
#include "bench/smoke.h"

namespace sk::runtime {
namespace {

using bench::screenshot;

void BM_PictureOverLoopback(benchmark::State& state) {
  auto board_a = std::make_shared<sim::SimClipboard>();
  auto board_b = std::make_shared<sim::SimClipboard>();
  testing::LoopbackPair pair(board_a, board_b);
  if (!pair.connect()) {
    state.SkipWithError("the runtimes did not connect");
    return;
  }
  std::vector<platform::ClipboardPicture> pictures = {screenshot(1), screenshot(2)};
  std::size_t n = 0;
  for (auto _ : state) {
    const auto& pic = pictures[n++ % 2];  // a new picture each time: nothing cached
    const auto before = board_b->change_count();
    board_a->copy({.picture = pic});
    apply_request(*pair.a->rt, ipc::req::SendClipboard{pair.b->id()});
    while (board_b->change_count() == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (board_b->content().picture != pictures[(n - 1) % 2]) state.SkipWithError("another picture arrived");
}
BENCHMARK(BM_PictureOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sk::bench::min_time(3));

void BM_EncodeThenDecode(benchmark::State& state) {
  std::vector<platform::ClipboardPicture> pictures = {screenshot(3), screenshot(4)};
  sim::SimClipboard board;
  std::size_t n = 0;
  for (auto _ : state) {
    board.copy({.picture = pictures[n++ % 2]});
    auto png = clipboard::read_png(board);
    benchmark::DoNotOptimize(clipboard::decode_png_rgba(*png->png));
  }
}
BENCHMARK(BM_EncodeThenDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(sk::bench::min_time(3));

}  // namespace
}  // namespace sk::runtime

BENCHMARK_MAIN();
