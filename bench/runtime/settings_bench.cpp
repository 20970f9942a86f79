// A window's SetConfig with 200 paired and 200 known computers, through the merge
// against its base and every consequence, beside the plain save of the same settings.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/config/store.h"
#include "core/config/files/test_dir.h"

namespace sk::runtime {
namespace {

Config crowded() {
  Config c;
  c.device_name = "Here";
  for (int i = 0; i < 200; ++i) {
    const std::string id = fmt::format("{:064x}", 5000 + i);
    c.paired[id] = Paired{"Paired " + std::to_string(i)};
    DeviceInfo d;
    d.id = fmt::format("{:064x}", 9000 + i);
    d.name = "Known " + std::to_string(i);
    Monitor m;
    m.name = "screen";
    m.rect = RawRect{0, 0, 2560, 1440};
    d.monitors = {m};
    c.known_devices[d.id] = d;
    c.layout.positions[d.id] = RawOffset{i * 2560, 0};
  }
  return c;
}

struct Quiet {
  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  RuntimePtr rt;
  Quiet() {
    Setup s;
    s.folders = &folders;
    s.start_thread = false;
    s.start_endpoint = false;
    rt = new_runtime(crowded(), nullptr, false, s);
    rt->features.overlay_wanted = [](bool) {};
    rt->features.overlay_blink = [](bool) {};
    rt->features.overlay_laser = [](bool, double, double) {};
  }
};

void BM_SetConfig200(benchmark::State& state) {
  Quiet q;
  Config base;
  {
    std::lock_guard lock(q.rt->config_mu);
    base = q.rt->config;
  }
  bool flip = false;
  for (auto _ : state) {
    Config edited = base;
    flip = !flip;
    edited.pointer_speed = flip ? 1.5 : 1.0;
    apply_window_settings(*q.rt, base, std::move(edited));
    // The commands the changes post are not carried out here.
    std::lock_guard lock(q.rt->start_mu);
    while (q.rt->parked_commands->try_recv()) {
    }
  }
}
BENCHMARK(BM_SetConfig200)->Unit(benchmark::kMillisecond);

void BM_SaveRuntimeConfig200(benchmark::State& state) {
  sk::testing::TempDir dir;
  ::setenv("SKERRIVALE_CONFIG_DIR", dir.path().c_str(), 1);
  Config c = crowded();
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    c.pointer_speed = flip ? 1.5 : 1.0;
    auto copy = config::clone_config(c);
    benchmark::DoNotOptimize(config::save_runtime_config(copy));
  }
  ::unsetenv("SKERRIVALE_CONFIG_DIR");
}
BENCHMARK(BM_SaveRuntimeConfig200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sk::runtime
