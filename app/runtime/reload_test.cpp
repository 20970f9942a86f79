/*
 * Checks that settings reach a runtime the same way whether they are read at start or taken on
 * later from a repaired file. BrokenStart makes a runtime beside a cut-off file, with no thread or
 * endpoint, so the tests drive it by calling on_housekeeping_tick. The forgetting tests share one
 * set of input tables and one set of expectations across both routes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/config/document.h"
#include "core/config/store.h"
#include "core/net/trust/trust.h"

namespace sk::runtime {
namespace {

// Must match the text logged by reload_config word for word, or the checks that it is absent would
// pass for nothing.
constexpr const char* kLine = "the config that could not be read at start reads now; taking it on";

// The stream is a temporary, so the file is flushed and closed before this returns and can be read
// at once.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A runtime started while its settings file did not read.
struct BrokenStart {
  // Declared before rt, as are the folders and the clock: members go in reverse order, so the
  // runtime is destroyed before the things its setup points to.
  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  ManualClock clock;
  std::filesystem::path file = dir.path() / "config.json";
  RuntimePtr rt;

  BrokenStart() {
    // The registry outlives a single test, so it is reset here and in the destructor; otherwise
    // this file's unreadable mark could carry over.
    config::reset_save_registry_for_tests();
    // JSON cut off after a key, so parsing fails until repair() writes a whole file.
    write(file, "{ \"device_name\": ");
    config::mark_unreadable_at_start(file);
    Setup s;
    s.folders = &folders;
    s.clock = &clock;
    s.start_thread = false;
    s.start_endpoint = false;
    Config c;
    c.device_name = "Here";
    rt = new_runtime(std::move(c), nullptr, false, s);
  }
  ~BrokenStart() { config::reset_save_registry_for_tests(); }
  void repair(const Config& c) {
    std::string text;
    config::write_config_pretty(c, text);
    write(file, text);
  }
  // Empties the queue as it reads: a second call returns only what was posted since the first.
  std::vector<std::string_view> commands() {
    std::vector<std::string_view> out;
    std::lock_guard lock(rt->start_mu);
    while (auto c = rt->parked_commands->try_recv()) out.push_back(command_name(*c.item));
    return out;
  }
};

// A settings file's forgetting tables: one dated a year ahead, one computer that dropped this
// one itself (also forgotten here, earlier), and a note about a computer in neither table.
constexpr std::uint64_t kYear = 365ULL * 24 * 3600 * 1000;
const std::string kAhead(64, 'a'), kSelf(64, 'b'), kStale(64, 'c');

Config with_forgettings(std::uint64_t now) {
  Config c;
  // With the clock at now, kAhead stands a year later and must load as now. kSelf is in both
  // tables, at 5000 and 3000, and must end in forgotten_here alone with 5000, the later time.
  c.forgotten = {{kAhead, now + kYear}, {kSelf, 5000}};
  c.forgotten_here = {{kSelf, 3000}};
  c.forgotten_notes = {{kAhead, ForgettingNote{"Ash", kSelf, false}},
                       {kSelf, ForgettingNote{"Birch", kSelf, false}},
                       {kStale, ForgettingNote{"Cedar", std::nullopt, false}}};
  return c;
}

void expect_tables_by_their_rules(const net::NetState& net, std::uint64_t now) {
  EXPECT_EQ(net::copy_forgotten(net), (IdTimeMap{{kAhead, now}})) << "a time ahead comes down to now";
  EXPECT_EQ(net::copy_forgotten_here(net), (IdTimeMap{{kSelf, 5000}})) << "moved, with the later time";
  auto notes = net::copy_forgotten_notes(net);
  EXPECT_TRUE(notes.count(kAhead));
  EXPECT_TRUE(notes.count(kSelf));
  EXPECT_FALSE(notes.count(kStale)) << "a note without a forgotten computer goes";
}

TEST(ForgettingTables, ASettingsFileReadAtStartIsLoadedByTheirRules) {
  sk::testing::TempDir file_dir;
  ManualClock clock;
  std::string text;
  config::write_config_pretty(with_forgettings(clock.system_ms()), text);
  write(file_dir.path() / "config.json", text);
  Config read = config::open_config_in(file_dir.path());

  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  sk::runtime::Setup s;
  s.folders = &folders;
  s.clock = &clock;
  s.start_thread = false;
  s.start_endpoint = false;
  auto rt = new_runtime(std::move(read), nullptr, false, s);
  expect_tables_by_their_rules(*rt->net, clock.system_ms());
}

TEST(ForgettingTables, ASettingsFileTakenOnLateIsLoadedByTheirRules) {
  BrokenStart b;
  Runtime& rt = *b.rt;
  Config fixed = with_forgettings(b.clock.system_ms());
  fixed.device_name = "Repaired";
  b.repair(fixed);
  // Ten ticks in a row are sure to include one that looks at the file.
  for (int i = 0; i < 10; ++i) on_housekeeping_tick(rt);
  {
    std::lock_guard lock(rt.config_mu);
    ASSERT_EQ(rt.config.device_name, "Repaired") << "taken on";
  }
  expect_tables_by_their_rules(*rt.net, b.clock.system_ms());
}

TEST(Reload, ARepairedSettingsFileIsTakenOnAndKeepsWhatTheRunLearned) {
  log::Capture logs("skerrivale::runtime=info");
  BrokenStart b;
  Runtime& rt = *b.rt;
  // The repaired file does not list this computer, so it stays paired only because reload_config
  // puts the run's own tables in before merging.
  testing::trust(rt, "p", "Pear");  // paired during the run
  on_housekeeping_tick(rt);
  EXPECT_FALSE(logs.contains(kLine)) << "still broken";

  Config fixed;
  fixed.device_name = "Repaired";
  fixed.hide_cursor = false;
  fixed.forwards = {Forward{8080, "p", "localhost", 80, true}};
  b.repair(fixed);
  // Ticks 1, 11 and 21 look at the file. Tick 1 ran before the repair, these are 2 to 10, and the
  // single tick below is the eleventh.
  for (int i = 0; i < 9; ++i) on_housekeeping_tick(rt);
  EXPECT_FALSE(logs.contains(kLine)) << "only tenth ticks look";
  (void)b.commands();
  on_housekeeping_tick(rt);
  EXPECT_TRUE(logs.contains(kLine));
  {
    std::lock_guard lock(rt.config_mu);
    EXPECT_EQ(rt.config.device_name, "Repaired");
    EXPECT_FALSE(rt.config.hide_cursor);
    EXPECT_TRUE(rt.config.paired.count("p")) << "the pairing made meanwhile stays";
  }
  EXPECT_TRUE(net::is_paired(*rt.shared_paired, "p"));
  // The new name has to reach the shared device record and the engine's own copy as well as the
  // settings.
  EXPECT_EQ(rt.local_device->read([](const DeviceInfo& d) { return d.name; }), "Repaired");
  {
    std::lock_guard lock(rt.engine_mu);
    EXPECT_EQ(rt.engine.local.name, "Repaired");
  }
  EXPECT_TRUE(rt.account_sync_pending.load());
  auto posted = b.commands();
  auto has = [&](std::string_view c) { return std::find(posted.begin(), posted.end(), c) != posted.end(); };
  EXPECT_TRUE(has("StartProxyService")) << "forwards changed";
  EXPECT_FALSE(has("StartRouting")) << "routing did not";
  EXPECT_EQ(config::open_config_in(b.dir.path()).device_name, "Repaired") << "the merged settings are saved";

  // Taken on once: later tenth ticks leave it alone.
  for (int i = 0; i < 10; ++i) on_housekeeping_tick(rt);
  const std::string text = logs.text();
  // The first and last places agree only if the line was logged once; that it was logged at all is
  // checked above.
  EXPECT_EQ(text.find(kLine), text.rfind(kLine));
}

}  // namespace
}  // namespace sk::runtime
