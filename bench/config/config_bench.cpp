// Opening and saving a large settings file: 200 paired computers, 200 known
// devices with two monitors each, 20 hotkeys.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "core/config/document.h"
#include "core/config/store.h"

namespace {

using namespace sk;

// Times the opening, saving, parsing and writing of one large generated configuration. Every value
// derives from a loop index, so runs work on equal data and can be compared. The open and save
// benchmarks go through a temporary Folder, while the parse and write ones stay in memory, which
// lets a reader separate the cost of the text from that of the files.
Config large_config() {
  Config c = Config::make_default();
  for (int i = 0; i < 200; ++i) {
    char id[65];
    // 64 hex digits and the ending null fill the 65 bytes. The ids are distinct: 0 ends in 01 and
    // 1 in 1ef0 (7920).
    std::snprintf(id, sizeof id, "%064x", i * 7919 + 1);
    c.paired[id] = Paired{"Computer " + std::to_string(i), "https://relay.example.net./", i % 3 == 0, i % 5 == 0,
                          1'700'000'000'000ULL + static_cast<std::uint64_t>(i)};
    DeviceInfo d;
    d.id = id;
    d.name = "Computer " + std::to_string(i);
    d.os = static_cast<Os>(i % 4);
    d.app_version = "0.1.13";
    d.mirroring = i % 2 == 0;
    d.accepts_input = d.rich_clipboard = d.long_text = d.compact_lanes = d.takes_files = true;
    d.shape = static_cast<std::uint64_t>(i) + 1;
    d.keyboard_languages = {"en-US", "sv-SE"};
    // The remainder keeps the charge within 0 to 100: computer 150 gets 49.
    d.battery = static_cast<std::uint8_t>(i % 101);
    for (int m = 0; m < 2; ++m)
      d.monitors.push_back(Monitor{"Display " + std::to_string(m), RawRect{m * 1920, 0, 1920, 1080}, m == 0,
                                   SizeMm{600, 340}, 1.25f, std::nullopt});
    // The index is at most 199, so it fits the address's last byte and makes each address
    // different.
    d.wake.push_back(Wake{{0x00, 0x1a, 0x2b, 0x3c, 0x4d, static_cast<std::uint8_t>(i)}, std::array<std::uint8_t, 4>{192, 168, 1, 255}, true});
    c.known_devices[id] = std::move(d);
    c.layout.positions[id] = RawOffset{i * 100, -i * 50};
    c.last_seen[id] = 1'700'000'000'000ULL + static_cast<std::uint64_t>(i);
  }
  for (int i = 0; i < 20; ++i) {
    Hotkey h{Chord{i % 2 == 0, true, true, false, static_cast<Key>(i)}, HotkeyAction::simple(HotkeyAction::Kind::next)};
    // The four remainders give five hotkeys of each action; remainder 0 keeps the one set above.
    // The paired map is already filled, so its first key exists.
    if (i % 4 == 1) h.action = HotkeyAction::go_to(c.paired.begin()->first);
    if (i % 4 == 2) h.action = HotkeyAction::towards(Direction::up);
    if (i % 4 == 3) h.action = HotkeyAction::driver(std::nullopt);
    c.hotkeys.push_back(h);
  }
  return c;
}

struct Folder {
  Folder() {
    // mkdtemp writes the unique name over the X's in place, so it needs a string it may change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "sk-bench-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void BM_OpenConfig(benchmark::State& state) {
  Folder folder;
  const Config c = large_config();
  std::string text;
  // This text serves only for the size in the label; the file itself comes from the save below.
  config::write_config_pretty(c, text);
  Config with_id = config::open_config_in(folder.path);
  config::reset_save_registry_for_tests();
  Config saved = c;
  // The saved settings carry the id that the first open of this folder returned, so that open has
  // to come first.
  saved.device_id = with_id.device_id;
  (void)config::save_config(saved, folder.path, 0);
  for (auto _ : state) benchmark::DoNotOptimize(config::open_config_in(folder.path));
  state.SetLabel(std::to_string(text.size() / 1024) + " KiB");
}
BENCHMARK(BM_OpenConfig)->Unit(benchmark::kMillisecond);

void BM_SaveConfig(benchmark::State& state) {
  Folder folder;
  Config c = large_config();
  std::uint64_t i = 0;
  for (auto _ : state) {
    c.prefs_updated_at = ++i;  // a new text every time, so every save writes
    benchmark::DoNotOptimize(config::save_config(c, folder.path, 0));
  }
}
BENCHMARK(BM_SaveConfig)->Unit(benchmark::kMillisecond);

// The save before the loop puts the same settings in place, so the timed saves repeat them;
// without it the first round would time a first write.
void BM_SaveConfigUnchanged(benchmark::State& state) {
  Folder folder;
  const Config c = large_config();
  (void)config::save_config(c, folder.path, 0);
  for (auto _ : state) benchmark::DoNotOptimize(config::save_config(c, folder.path, 0));
}
BENCHMARK(BM_SaveConfigUnchanged)->Unit(benchmark::kMillisecond);

void BM_ParseConfig(benchmark::State& state) {
  std::string text;
  config::write_config_pretty(large_config(), text);
  for (auto _ : state) benchmark::DoNotOptimize(config::parse_config_json(text));
  // Bytes over all rounds let the library report a throughput beside the time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseConfig)->Unit(benchmark::kMillisecond);

void BM_WriteConfig(benchmark::State& state) {
  const Config c = large_config();
  for (auto _ : state) {
    // A fresh string each round starts with little room, so the time includes growing it to full
    // size.
    std::string text;
    text.reserve(128);
    config::write_config_pretty(c, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteConfig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
