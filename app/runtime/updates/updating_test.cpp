// The updater as the runtime reaches it: the idle install and the quit for the installer.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "app/runtime/updates/updating.h"
#include "core/base/log.h"
#include "core/config/test_dir.h"
#include "core/update/manifest.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Rig;

update::Available offer(std::string version) {
  update::Available a;
  a.version = std::move(version);
  return a;
}

// An updater whose attempts are counted; an attempt that "starts the installer" sets launched.
struct FakeUpdater {
  explicit FakeUpdater(Runtime& rt, bool launches = false) : u(std::make_shared<updating::Updater>()) {
    u->attempt = [this, launches](updating::Updater& self, update::Available a, std::optional<std::string> file) {
      {
        std::lock_guard lock(mu);
        attempts.emplace_back(a.version, file);
      }
      if (launches) {
        self.launched.store(true);
        if (self.on_change) self.on_change();
      }
    };
    u->exit_process = [this](int code) { exit_code.store(code); };
    updating::attach_updater(rt, u);
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return attempts.size();
  }
  updating::UpdaterPtr u;
  std::mutex mu;
  std::vector<std::pair<std::string, std::optional<std::string>>> attempts;  // guarded by mu
  std::atomic<int> exit_code{-1};
};

TEST(Updating, AReadyUpdateIsInstalledOnceNobodyHasUsedTheProgramForFiveMinutes) {
  Rig r;
  auto& rt = *r.rt;
  FakeUpdater f(rt);
  log::Capture logs("info");
  updating::set_state(*f.u, update::state::Ready{offer("0.2.0"), "/tmp/setup.exe"});

  on_housekeeping_tick(rt);  // the idle clock starts here
  EXPECT_TRUE(f.u->auto_install.load());
  r.clock.advance(299s);
  on_housekeeping_tick(rt);
  EXPECT_EQ(f.count(), 0u) << "299 s idle is not enough";

  // Being used restarts the idle clock.
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.driver = "b";
  }
  on_housekeeping_tick(rt);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.driver.reset();
  }
  on_housekeeping_tick(rt);
  r.clock.advance(299s);
  on_housekeeping_tick(rt);
  EXPECT_EQ(f.count(), 0u) << "the idle clock restarted when the program was used";
  r.clock.advance(1s);
  on_housekeeping_tick(rt);
  ASSERT_TRUE(eventually([&] { return f.count() == 1; }));
  EXPECT_TRUE(logs.contains("installing the update downloaded earlier: nobody has used Skerrivale for a while"));
  std::lock_guard lock(f.mu);
  EXPECT_EQ(f.attempts[0], std::make_pair(std::string("0.2.0"), std::optional<std::string>("/tmp/setup.exe")));
}

TEST(Updating, NothingIsInstalledWithTheSettingOffOrWithoutADownload) {
  Rig r;
  auto& rt = *r.rt;
  FakeUpdater f(rt);
  {
    std::lock_guard lock(rt.config_mu);
    rt.config.install_updates = false;
  }
  updating::set_state(*f.u, update::state::Ready{offer("0.2.0"), "/tmp/setup.exe"});
  on_housekeeping_tick(rt);
  r.clock.advance(600s);
  on_housekeeping_tick(rt);
  EXPECT_FALSE(f.u->auto_install.load());
  {
    std::lock_guard lock(rt.config_mu);
    rt.config.install_updates = true;
  }
  updating::set_state(*f.u, update::state::Found{offer("0.2.0"), std::nullopt, std::nullopt});
  on_housekeeping_tick(rt);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.count(), 0u);
}

TEST(Updating, OneInstallAttemptRunsAtATime) {
  Rig r;
  FakeUpdater f(*r.rt);
  f.u->busy.store(true);
  updating::spawn_install_thread(f.u, offer("0.2.0"), std::nullopt);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.count(), 0u);
  f.u->busy.store(false);
  updating::spawn_install_thread(f.u, offer("0.2.0"), std::nullopt);
  EXPECT_TRUE(eventually([&] { return f.count() == 1 && !f.u->busy.load(); }));
}

TEST(Updating, TheViewShowsTheUpdatersStateAndAPeersAskWakesIt) {
  Rig r;
  auto& rt = *r.rt;
  FakeUpdater f(rt);
  updating::set_state(*f.u, update::state::Working{"Installing…"});
  EXPECT_EQ(snapshot_view(rt).update, update::State(update::state::Working{"Installing…"}));
  auto ticket = f.u->look_now.ticket();
  testing::trust(rt, "b", "Bee");
  on_network_event(rt, net::event::Message{"b", protocol::Message{protocol::Message::CheckForUpdate{}}});
  EXPECT_TRUE(ticket.try_take().has_value());
}

// The check loop, run on the test's thread a step at a time; each check is
// counted and may do something while it runs.
struct CheckLoop {
  CheckLoop(const updating::UpdaterPtr& u, Clock& clock) {
    u->check = [this](updating::Updater&, std::uint64_t) {
      ++checks;
      if (during) std::exchange(during, nullptr)();
    };
    asio::co_spawn(ctx, updating::update_check_task(u, clock), asio::detached);
    step();
  }
  // Runs whatever is ready, the loop's waits armed on the clock as it reads now.
  void step() {
    ctx.restart();
    ctx.poll();
  }
  int checks = 0;
  std::function<void()> during;
  asio::io_context ctx;
};

TEST(Updating, ChecksComeAtThirtySecondsThenSixHoursAfterEachAndAnAskDuringOneGivesAnother) {
  Rig r;
  auto& rt = *r.rt;
  FakeUpdater f(rt);
  testing::trust(rt, "b", "Bee");
  CheckLoop loop(f.u, r.clock);
  r.clock.advance(29s);
  loop.step();
  EXPECT_EQ(loop.checks, 0);
  // Asked while the first check runs: nobody waits on the notification then.
  loop.during = [&] {
    on_network_event(rt, net::event::Message{"b", protocol::Message{protocol::Message::CheckForUpdate{}}});
  };
  r.clock.advance(1s);
  loop.step();
  EXPECT_EQ(loop.checks, 2) << "one at 30 s, and one right after it for the ask made during it";
  r.clock.advance(21599s);
  loop.step();
  EXPECT_EQ(loop.checks, 2);
  r.clock.advance(1s);
  loop.step();
  EXPECT_EQ(loop.checks, 3);
}

TEST(Updating, StartShowsTheDemoOfferAndKeepsOnlyAnAttemptNewerThanThisCopy) {
  sk::testing::TempDir dir;
  ::setenv("SKERRIVALE_CONFIG_DIR", dir.path().c_str(), 1);
  ::setenv("SKERRIVALE_UPDATE_DEMO", "9.9.9", 1);
  struct Case {
    std::string attempt;
    std::optional<std::string> kept;
  };
  const Case cases[] = {{" 0.1.14\n", "0.1.14"}, {"0.1.13", std::nullopt}, {"0.1.12", std::nullopt},
                        {std::string(300, '9'), std::nullopt}, {"junk\xff", std::nullopt}};
  for (const Case& c : cases) {
    sk::testing::write_text(dir / "update-attempt", c.attempt);
    Rig r;
    log::Capture logs("warn");
    updating::start_updater(*r.rt, {});
    auto u = updating::updater_of(*r.rt);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->attempted, c.kept) << c.attempt;
    EXPECT_EQ(std::filesystem::exists(dir / "update-attempt"), c.kept.has_value()) << c.attempt;
    if (c.kept) EXPECT_TRUE(logs.contains("the update to 0.1.14 was started and this is still 0.1.13: it did not install"));
    const auto* found = std::get_if<update::state::Found>(&u->state);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->available, (update::Available{"9.9.9", std::string(update::kDownloadPage), {}}));
    EXPECT_EQ(found->blocked, update::is_portable_copy()) << "no uninstaller beside the test program";
    ASSERT_TRUE(found->blocked);
    updating::start_updater(*r.rt, {update::StartMode::Kind::Headless, std::nullopt});
    EXPECT_EQ(updating::updater_of(*r.rt), u);
    EXPECT_TRUE(logs.contains("the updater was asked to start twice; it is already running"));
  }
  ::unsetenv("SKERRIVALE_UPDATE_DEMO");
  ::unsetenv("SKERRIVALE_CONFIG_DIR");
}

TEST(Updating, AQuitForTheInstallerWaitsUpToThreeSecondsForAttachedWindows) {
  Rig r;
  auto& rt = *r.rt;
  FakeUpdater f(rt, true);
  log::Capture logs("info");
  rt.pipe_windows.store(1);
  updating::spawn_install_thread(f.u, offer("0.2.0"), "/tmp/setup.exe");
  ASSERT_TRUE(eventually([&] { return logs.contains("quitting for the update; the installer starts Skerrivale again"); }));
  EXPECT_TRUE(snapshot_view(rt).quitting_for_update);
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(f.exit_code.load(), -1) << "the window still has time to close";
  r.clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return f.exit_code.load() == 0; }));
  EXPECT_TRUE(rt.shut_down.load());
  EXPECT_TRUE(rt.quitting_for_update.load()) << "the run ends as ended for an update";
  // A second change does not quit twice.
  f.u->on_change();
  EXPECT_TRUE(eventually([&] { return r.rt.use_count() == 1; }));
}

TEST(Updating, AProgramWithItsOwnWindowLeavesTheQuitToTheWindow) {
  Rig r(nullptr, {}, true);
  auto& rt = *r.rt;
  FakeUpdater f(rt, true);
  log::Capture logs("info");
  updating::spawn_install_thread(f.u, offer("0.2.0"), "/tmp/setup.exe");
  ASSERT_TRUE(eventually([&] { return f.count() == 1 && !f.u->busy.load(); }));
  EXPECT_TRUE(snapshot_view(rt).quitting_for_update);
  EXPECT_TRUE(rt.quitting_for_update.load());
  EXPECT_FALSE(rt.shut_down.load());
  EXPECT_FALSE(logs.contains("quitting for the update"));
}

}  // namespace
}  // namespace sk::runtime
