// Two runtimes whose loops start their endpoints for real: they hear each other on
// loopback, pair through the runtime's own requests and connect. Each test process
// moves into a network namespace of its own first, with only loopback up.

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/road_testing.h"
#include "app/runtime/testing.h"
#include "core/discovery/testing.h"
#include "core/kit/kit.h"
#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/config/files/test_dir.h"
#include "core/json/codec.h"
#include "core/report/crash.h"
#include "platform/sim/sim_platform.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FoldersIn;

struct Computer {
  sk::testing::TempDir dir;
  FoldersIn folders{dir.path()};
  std::shared_ptr<sim::SimPlatform> platform = std::make_shared<sim::SimPlatform>();
  RuntimePtr rt;
  kit::Task loop;

  Computer(std::string name, kit::Runtime& pool) {
    sim::SimMonitor m;
    m.primary = true;
    m.rect = RawRect{0, 0, 1920, 1080};
    platform->set_monitors({m});
    platform->set_cursor(CursorPoint{960, 540});
    Config c;
    c.device_name = std::move(name);
    Setup s;
    s.folders = &folders;
    s.start_thread = false;  // the test runs the loop, so it can end it
    rt = new_runtime(std::move(c), platform, false, s);
    std::optional<kit::Receiver<RuntimeCommand>> rx;
    {
      std::lock_guard lock(rt->start_mu);
      rx = std::move(rt->parked_commands);
    }
    loop = kit::spawn(pool.executor(), run_runtime(rt, std::move(*rx)));
  }
  ~Computer() {
    // Once the loop has gone nobody reads its events, and the endpoint's task group
    // then closes the endpoint.
    auto down = rt->net->endpoint_down.subscribe();
    loop.abort_and_join();
    EXPECT_TRUE(eventually([&] { return down.borrow(); }, 10s));
  }
  std::string id() {
    std::lock_guard lock(rt->config_mu);
    return rt->config.device_id;
  }
  template <typename F>
  bool status(F&& f) {
    std::lock_guard lock(rt->view_mu);
    return f(rt->status);
  }
};

// Found, paired, connected, and then the pointer's whole road over the real connection.
TEST(RuntimeEndpoint, TwoComputersHearEachOtherPairConnectAndThePointerCrosses) {
  if (auto why = discovery::testing::enter_private_network(); !why.empty()) GTEST_SKIP() << why;
  ::unsetenv("SKERRIVALE_RELAY_ONLY");
  ::setenv("SKERRIVALE_DISCOVERY_TARGET", "127.255.255.255:24800", 1);
  log::Capture logs("skerrivale::runtime=info");
  auto pool = std::move(*kit::Runtime::start("sk-test-rt", 2));
  {
    Computer a("Alder", *pool), b("Birch", *pool);
    const std::string ida = a.id(), idb = b.id();
    // One arrangement on both, B right of A, newer than any either would make.
    Layout layout;
    layout.updated_at = 4'000'000'000'000ULL;
    layout.positions[ida] = RawOffset{0, 0};
    layout.positions[idb] = RawOffset{1920, 0};
    for (Computer* c : {&a, &b}) {
      std::lock_guard lock(c->rt->engine_mu);
      c->rt->engine.layout = layout;
    }

    // The loop bound each endpoint and said where.
    for (Computer* c : {&a, &b}) {
      ASSERT_TRUE(eventually([&] { return c->status([](const ui::Status& s) { return s.endpoint.has_value(); }); }));
      EXPECT_NE(c->status([](const ui::Status& s) { return s.endpoint->second; }), 0);
    }
    ASSERT_TRUE(eventually([&] { return a.status([&](const ui::Status& s) { return s.discovered.count(idb) > 0; }); },
                           10s));

    // Both people confirm: first the asked computer's, then the asking one's, which shows the
    // same words once the other side let it in.
    request_pairing(*a.rt, idb);
    ASSERT_TRUE(eventually(
        [&] { return b.status([&](const ui::Status& s) { return s.pair_requests.count(ida) > 0; }); }, 10s));
    answer_request(*b.rt, ida, net::LetInAnswer::Allow);
    ASSERT_TRUE(eventually(
        [&] { return a.status([&](const ui::Status& s) { return s.pair_requests.count(idb) > 0; }); }, 10s));
    answer_request(*a.rt, idb, net::LetInAnswer::Allow);
    for (auto [c, other] : {std::pair{&a, idb}, std::pair{&b, ida}}) {
      EXPECT_TRUE(eventually(
          [&] { return c->status([&](const ui::Status& s) { return s.connected.count(other) > 0; }); }, 10s))
          << other;
    }
    EXPECT_TRUE(net::is_paired(*a.rt->shared_paired, idb));
    EXPECT_TRUE(net::is_paired(*b.rt->shared_paired, ida));
    EXPECT_TRUE(logs.contains(fmt::format("paired with Birch ({})", identity::short_id(idb))));

    auto known = [](Computer& c, const std::string& id) {
      std::lock_guard lock(c.rt->engine_mu);
      return c.rt->engine.peers.count(id) > 0;
    };
    ASSERT_TRUE(eventually([&] { return known(a, idb) && known(b, ida); }, 10s));
    // A push is timed against the edge's resistance; on a busy machine one may not be taken,
    // and the person pushes again.
    ASSERT_TRUE(eventually([&] {
      testing::push_past_right_edge(*a.platform);
      return eventually([&] { return a.platform->pointer_away(); }, 500ms);
    }, 10s)) << "the push past the right edge crossed";
    // Moves go as datagrams and may pass the Enter on its stream: B plays them once it is driven.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(b.rt->engine_mu);
      return b.rt->engine.controlled_by == ida;
    }, 10s));
    // The session paces moves and may fold several into one, so a few more arrive than were there.
    const int at_enter = testing::injected_moves(*b.platform);
    for (int i = 0; i < 5; ++i) a.platform->feed({CapturedInput::Motion{960, 540, 10, 2}});
    ASSERT_TRUE(eventually([&] { return testing::injected_moves(*b.platform) > at_enter; }, 10s)) << "B plays A's motion";

    EXPECT_NE(a.platform->feed({CapturedInput::Key{Key::KeyA, true, "a"}}), InputAnswer::Pass);
    a.platform->feed({CapturedInput::Key{Key::KeyA, false, std::nullopt}});
    ASSERT_TRUE(eventually([&] { return testing::injected_key(*b.platform, Key::KeyA) == 2; }, 10s));

    a.platform->feed({CapturedInput::Key{Key::ShiftLeft, true, std::nullopt}});
    ASSERT_TRUE(eventually([&] { return testing::held_on(*b.platform, Key::ShiftLeft); }, 10s));
    apply_request(*a.rt, ipc::req::ReturnHome{});
    EXPECT_FALSE(a.platform->pointer_away());
    EXPECT_TRUE(a.platform->last_warp().has_value()) << "the cursor is put back at home";
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(b.rt->engine_mu);
      return !b.rt->engine.controlled_by.has_value();
    }, 10s));
    EXPECT_TRUE(eventually([&] { return !testing::held_on(*b.platform, Key::ShiftLeft); }, 10s))
        << "nothing is left held on B";
  }
  pool->shutdown();
  ::unsetenv("SKERRIVALE_DISCOVERY_TARGET");
}

// Without the loopback target only the interfaces' broadcast addresses are used, and a
// target that does not read, or that the IPv4 discovery socket cannot send to, is ignored
// with a warning: the loop still binds and discovery goes on.
TEST(RuntimeEndpoint, AnUnreadableDiscoveryTargetIsIgnored) {
  if (auto why = discovery::testing::enter_private_network(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* target;
    const char* warning;
  } cases[] = {
      {"127.255.255.255", "SKERRIVALE_DISCOVERY_TARGET \"127.255.255.255\" is not an address and port; ignored"},
      {"::1:24800", "SKERRIVALE_DISCOVERY_TARGET \"::1:24800\" is not an IPv4 address; ignored"},
  };
  for (const auto& c : cases) {
    ::setenv("SKERRIVALE_DISCOVERY_TARGET", c.target, 1);
    log::Capture logs("skerrivale_core=info");
    auto pool = std::move(*kit::Runtime::start("sk-test-rt", 2));
    {
      Computer a("Alder", *pool);
      ASSERT_TRUE(eventually([&] { return a.status([](const ui::Status& s) { return s.endpoint.has_value(); }); }));
      EXPECT_TRUE(eventually([&] { return logs.contains(c.warning); })) << c.target;
      // The interfaces' targets took its place.
      EXPECT_TRUE(eventually([&] { return logs.contains("announcing on "); })) << c.target;
    }
    pool->shutdown();
    EXPECT_FALSE(logs.contains("discovery stopped")) << c.target;
  }
  ::unsetenv("SKERRIVALE_DISCOVERY_TARGET");
}

}  // namespace
}  // namespace sk::runtime

namespace sk::runtime {
namespace {

// One runtime without an endpoint whose loop the test starts and ends.
struct LoopStart {
  sk::testing::TempDir dir;
  FoldersIn folders{dir.path()};
  RuntimePtr rt;
  kit::Task loop;

  LoopStart() {
    runtime::Setup s;
    s.folders = &folders;
    s.start_thread = false;
    s.start_endpoint = false;
    rt = new_runtime(Config{}, nullptr, false, s);
  }
  void run(kit::Runtime& pool) {
    std::optional<kit::Receiver<RuntimeCommand>> rx;
    {
      std::lock_guard lock(rt->start_mu);
      rx = std::move(rt->parked_commands);
    }
    loop = kit::spawn(pool.executor(), run_runtime(rt, std::move(*rx)));
  }
  ~LoopStart() {
    // The program's stop: without a thread of its own it only closes the loop's commands.
    stop_runtime(*rt, std::chrono::seconds(0));
    loop.join();
  }
  template <typename F>
  auto status(F&& f) {
    std::lock_guard lock(rt->view_mu);
    return f(rt->status);
  }
};

// Crash records an earlier run left in the cache folder are counted once the loop starts.
TEST(RuntimeLoopStart, CrashRecordsAnEarlierRunLeftAreCounted) {
  auto pool = std::move(*kit::Runtime::start("sk-test-rt", 2));
  for (int records : {0, 2}) {
    LoopStart l;
    const auto crashes = *config::cache_dir(l.folders) / "crashes";
    std::filesystem::create_directories(crashes);
    for (int i = 0; i < records; ++i) {
      report::Crash c{std::uint64_t(1000 + i), "0.1.13", "Linux", "skerrivale-runtime", std::nullopt, "boom", ""};
      sk::testing::write_text(crashes / (std::to_string(1000 + i) + "-1.json"), json::to_pretty_string(c));
    }
    log::Capture lines("info");
    const std::uint64_t changes = l.rt->change_counter.load();
    l.run(*pool);
    // The received-files line comes just before the count.
    ASSERT_TRUE(eventually([&] { return lines.contains("received files are kept under"); }));
    if (records == 0) {
      EXPECT_FALSE(lines.contains("crash(es)"));
      EXPECT_EQ(l.status([](const ui::Status& s) { return s.crashes_waiting; }), 0u);
    } else {
      EXPECT_TRUE(eventually([&] { return lines.contains("2 crash(es) from an earlier run are waiting"); }));
      EXPECT_EQ(l.status([](const ui::Status& s) { return s.crashes_waiting; }), 2u);
      EXPECT_GT(l.rt->change_counter.load(), changes);
    }
  }
  pool->shutdown();
}

// A phone-cable service that plugs one phone in as soon as it is watched.
struct FakeCables final : CableService {
  bool fails = false;
  int watched = 0;
  std::string device_name;
  std::optional<kit::Sender<CableEvent>> events;
  void use_cable(const std::string&) override {}
  Result<void> watch(std::shared_ptr<net::Cables>, std::string name, std::function<std::set<std::string>()>,
                     kit::Sender<CableEvent> tx) override {
    ++watched;
    device_name = std::move(name);
    if (fails) return Error("no cable service is running");
    (void)tx.send(cables::Plugged{"phone-1"});
    events = std::move(tx);
    return {};
  }
};

// The watch starts where there is both a cable transport and a service; its events reach
// the runtime, and a watch that cannot start leaves one warning and no cables running.
TEST(RuntimeLoopStart, PhonesOnACableAreWatchedWhereBothTransportAndServiceExist) {
  auto pool = std::move(*kit::Runtime::start("sk-test-rt", 2));
  const struct {
    bool transport, service, fails;
  } cases[] = {{true, true, false}, {true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.transport << c.service << c.fails);
    LoopStart l;
    auto fake = std::make_shared<FakeCables>();
    fake->fails = c.fails;
    if (c.service) l.rt->features.cables = fake;
    if (c.transport) {
      std::lock_guard lock(l.rt->start_mu);
      l.rt->start_package->endpoint.cable_transport = std::make_shared<net::Cables>();
    }
    log::Capture lines("info");
    l.run(*pool);
    ASSERT_TRUE(eventually([&] { return lines.contains("received files are kept under"); }));
    const bool runs = c.transport && c.service && !c.fails;
    EXPECT_EQ(fake->watched, c.transport && c.service ? 1 : 0);
    EXPECT_EQ(l.status([](const ui::Status& s) { return s.cables_running; }), runs);
    EXPECT_EQ(lines.contains("phones on a cable cannot be watched for: no cable service is running"), c.fails);
    if (runs) {
      EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(l.rt->config_mu);
        return l.rt->config.cable_phones.contains("phone-1");
      }));
      std::lock_guard lock(l.rt->features.plugged_mu);
      EXPECT_TRUE(l.rt->features.plugged.contains("phone-1"));
    }
  }
  pool->shutdown();
}

}  // namespace
}  // namespace sk::runtime
