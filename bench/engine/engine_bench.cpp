// One input step of the engine, as the hooks thread runs it for every event.

#include <cmath>

#include <benchmark/benchmark.h>

#include "core/engine/engine.h"

namespace sk::engine {
namespace {

Monitor screen(std::int32_t x, bool primary) {
  Monitor m;
  m.name = "screen " + std::to_string(x);
  m.rect = RawRect{x, 0, 1920, 1080};
  m.primary = primary;
  return m;
}

// The same i gives the same computer each time, so engine_with can call this again just for an id.
// The two screens together are 3840 wide, the spacing engine_with uses, so neighbours touch
// without a gap.
DeviceInfo computer(int i) {
  DeviceInfo d;
  d.id = "computer-" + std::to_string(1000 + i);
  d.name = "Computer " + std::to_string(i);
  d.os = i % 2 ? Os::MacOs : Os::Windows;
  d.monitors = {screen(0, true), screen(1920, false)};
  return d;
}

// `count` computers in a row, this one first; the pointer on the middle one
// when `away`.
EngineState engine_with(int count, bool away, double edge_resistance = 0) {
  Layout layout;
  layout.updated_at = 1;
  for (int i = 0; i < count; ++i) layout.positions[computer(i).id] = RawOffset{i * 3840, 0};
  EngineSettings settings;
  settings.edge_resistance = edge_resistance;
  EngineState s = new_engine(settings, computer(0), layout, {});
  for (int i = 1; i < count; ++i) set_peer_device(s, computer(i));
  input_step(s, LocalInput{LocalInput::Kind::Motion, 0, false, 1000, 500, 0, 0}, 0);
  // The middle is count / 2, so 2, 8 and 32 computers give 1, 4 and 16. A count of 1 would give 0,
  // this computer itself.
  if (away) go_to_computer(s, computer(count / 2).id, Point{1000, 500});
  return s;
}

CapturedInput motion(double x, double y, double dx, double dy) {
  return CapturedInput{CapturedInput::Motion{x, y, dx, dy}};
}

void PointerMotionHome(benchmark::State& state) {
  EngineState s = engine_with(static_cast<int>(state.range(0)), false);
  double dx = 3;
  for (auto _ : state) {
    Point p = *s.last_pos;
    // Turning at 100 and 3000 keeps the pointer clear of both outer edges, 0 and 3839, so no
    // crossing is timed. From 1000 in steps of 3 it reaches 3001, turns, and is back inside at
    // 2998.
    if (p.x > 3000 || p.x < 100) dx = -dx;
    EngineStep st = on_input(s, motion(p.x + dx, p.y, dx, 0));
    benchmark::DoNotOptimize(st);
  }
}

void PointerMotionDriving(benchmark::State& state) {
  EngineState s = engine_with(static_cast<int>(state.range(0)), true);
  double dx = 3;
  for (auto _ : state) {
    double x = s.mode.pos.x;
    // fmod drops whole computer widths, so the bounds hold wherever the driven computer stands:
    // 16360 and 1000 test alike.
    if (std::fmod(x, 3840.0) > 3000 || std::fmod(x, 3840.0) < 100) dx = -dx;
    // The captured position stays at 1000, 500; only the delta changes.
    EngineStep st = on_input(s, motion(1000, 500, dx, 0));
    benchmark::DoNotOptimize(st);
  }
}

// Pushing against an edge with a neighbour behind it, never enough to cross:
// the lookup of what lies beyond runs on every event.
void PointerPushAtAnEdge(benchmark::State& state) {
  EngineState s = engine_with(static_cast<int>(state.range(0)), false, 1e18);
  // 3839 is the last column of the second screen, 1920 + 1920 - 1, so each further delta of 2
  // points past the edge.
  input_step(s, LocalInput{LocalInput::Kind::Motion, 0, false, 3839, 500, 0, 0}, 0);
  for (auto _ : state) {
    EngineStep st = on_input(s, motion(3839, 500, 2, 0));
    benchmark::DoNotOptimize(st);
  }
}

void KeyPressToTheDrivenComputer(benchmark::State& state) {
  // Presses and releases alternate, so the reported time is the mean of the two.
  EngineState s = engine_with(static_cast<int>(state.range(0)), true);
  bool down = true;
  for (auto _ : state) {
    EngineStep st = on_input(s, CapturedInput{CapturedInput::Key{Key::KeyA, down, std::nullopt}});
    down = !down;
    benchmark::DoNotOptimize(st);
  }
}

BENCHMARK(PointerMotionHome)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(PointerMotionDriving)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(PointerPushAtAnEdge)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(KeyPressToTheDrivenComputer)->Arg(2)->Arg(8)->Arg(32);

}  // namespace
}  // namespace sk::engine

BENCHMARK_MAIN();
