// The updater as the runtime reaches it: the idle install and the quit for the installer.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/loopback_testing.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "app/runtime/updates/updating.h"
#include "core/base/log.h"
#include "core/config/files/files.h"
#include "core/config/files/test_dir.h"
#include "core/update/download.h"
#include "core/update/manifest.h"
#include "core/util/sha256.h"
#include "tools/sk-update-server/server.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Rig;

// Fills in the version alone. That is enough for the tests using it, as FakeUpdater's hook takes
// the attempt before anything would be downloaded.
update::Available offer(std::string version) {
  update::Available a;
  a.version = std::move(version);
  return a;
}

// An updater whose attempts are counted; an attempt that "starts the installer" sets launched.
struct FakeUpdater {
  // The hooks keep `this`, so a FakeUpdater has to stay in place and outlive any attempt that may
  // still call it.
  explicit FakeUpdater(Runtime& rt, bool launches = false) : u(std::make_shared<updating::Updater>()) {
    u->attempt = [this, launches](updating::Updater& self, update::Available a, std::optional<std::string> file) {
      {
        // Attempts run on the "update-install" thread while the test reads the list, hence the
        // lock. It is let go before on_change, so nothing that callback does runs under mu.
        std::lock_guard lock(mu);
        attempts.emplace_back(a.version, file);
      }
      if (launches) {
        // `launched` goes up before on_change is called, because the callback decides whether to
        // quit by reading it.
        self.launched.store(true);
        if (self.on_change) self.on_change();
      }
    };
    // Records the code instead of ending the test process; -1 means no exit was asked for.
    u->exit_process = [this](int code) { exit_code.store(code); };
    // Attached last, with both hooks already in place, so the runtime never reaches an updater
    // that would run the real attempt or exit.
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
  // The flag starts out false, so true here shows that the tick itself wrote it.
  EXPECT_TRUE(f.u->auto_install.load());
  r.clock.advance(299s);
  on_housekeeping_tick(rt);
  EXPECT_EQ(f.count(), 0u) << "299 s idle is not enough";

  // Being used restarts the idle clock.
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.driver = "b";
  }
  // The clock stands at 299 s for this tick and the next: this one finds a driver set, the next
  // finds none and begins the idle time anew.
  on_housekeeping_tick(rt);
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.driver.reset();
  }
  on_housekeeping_tick(rt);
  r.clock.advance(299s);
  // The clock now reads 598 s since the first tick but only 299 s since the restart; one more
  // second makes the 300 s that count.
  on_housekeeping_tick(rt);
  EXPECT_EQ(f.count(), 0u) << "the idle clock restarted when the program was used";
  r.clock.advance(1s);
  on_housekeeping_tick(rt);
  // The attempt is recorded on another thread, so the test waits for it rather than reading the
  // count once.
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
  // Twice the 300 s limit, so it is the setting and not the idle time that holds the install back.
  r.clock.advance(600s);
  on_housekeeping_tick(rt);
  EXPECT_FALSE(f.u->auto_install.load());
  {
    std::lock_guard lock(rt.config_mu);
    rt.config.install_updates = true;
  }
  // The setting is on again, but a Found offer carries no file, and the idle install takes only a
  // Ready one.
  updating::set_state(*f.u, update::state::Found{offer("0.2.0"), std::nullopt, std::nullopt});
  on_housekeeping_tick(rt);
  // Gives an attempt started by mistake time to record itself; read at once, the count could be 0
  // either way.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.count(), 0u);
}

TEST(Updating, OneInstallAttemptRunsAtATime) {
  Rig r;
  FakeUpdater f(*r.rt);
  // Set by hand, this stands for an attempt already under way; the spawn must then return without
  // calling the hook.
  f.u->busy.store(true);
  updating::spawn_install_thread(f.u, offer("0.2.0"), std::nullopt);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.count(), 0u);
  f.u->busy.store(false);
  updating::spawn_install_thread(f.u, offer("0.2.0"), std::nullopt);
  // The count rises inside the attempt and `busy` falls only after it, so both are awaited before
  // the fake goes away.
  EXPECT_TRUE(eventually([&] { return f.count() == 1 && !f.u->busy.load(); }));
}

TEST(Updating, TheViewShowsTheUpdatersStateAndAPeersAskWakesIt) {
  Rig r;
  auto& rt = *r.rt;
  FakeUpdater f(rt);
  updating::set_state(*f.u, update::state::Working{"Installing…"});
  EXPECT_EQ(snapshot_view(rt).update, update::State(update::state::Working{"Installing…"}));
  // No check loop runs in this test. The ticket, drawn before the ask and tried after it, takes
  // the place of the loop's wait.
  auto ticket = f.u->look_now.ticket();
  testing::trust(rt, "b", "Bee");
  on_network_event(rt, net::event::Message{"b", protocol::Message{protocol::Message::CheckForUpdate{}}});
  EXPECT_TRUE(ticket.try_take().has_value());
}

// The check loop, run on the test's thread a step at a time; each check is
// counted and may do something while it runs.
struct CheckLoop {
  CheckLoop(const updating::UpdaterPtr& u, Clock& clock) {
    // The counter replaces the real check before the loop is spawned, so no step can reach the
    // network.
    u->check = [this](updating::Updater&, std::uint64_t) {
      ++checks;
      // The exchange empties `during` before the call, so it runs for one check only. An action
      // that asks for another check would otherwise ask again in each check it causes, and poll()
      // would never run dry.
      if (during) std::exchange(during, nullptr)();
    };
    asio::co_spawn(ctx, updating::update_check_task(u, clock), asio::detached);
    // Takes the loop to its first wait, so the thirty seconds count from now. Without it a test
    // could advance the clock before the wait was armed, and the first check would come late.
    step();
  }
  // Runs whatever is ready, the loop's waits armed on the clock as it reads now.
  void step() {
    // An io_context that has run out of work stays stopped, and a later poll() would return at
    // once without running anything; restart() clears that.
    ctx.restart();
    // poll() runs what is ready and does not block, so the test decides when time passes.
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
    // The loop is inside its check at this moment, so the ask survives only as the one permit
    // look_now keeps.
    on_network_event(rt, net::event::Message{"b", protocol::Message{protocol::Message::CheckForUpdate{}}});
  };
  r.clock.advance(1s);
  loop.step();
  EXPECT_EQ(loop.checks, 2) << "one at 30 s, and one right after it for the ask made during it";
  // Both checks ended at 30 s, so the next is due at 30 + 21,600 = 21,630 s. This brings the clock
  // to 21,629 s, one second short.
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
  // This copy is 0.1.13. 0.1.14 is newer, so that attempt did not take and is kept, with the
  // blanks around it trimmed. An equal or older version is no failed attempt, and 300 nines or a
  // byte that is not UTF-8 is no version; for these the note is deleted.
  const Case cases[] = {{" 0.1.14\n", "0.1.14"}, {"0.1.13", std::nullopt}, {"0.1.12", std::nullopt},
                        {std::string(300, '9'), std::nullopt}, {"junk\xff", std::nullopt}};
  for (const Case& c : cases) {
    sk::testing::write_text(dir / "update-attempt", c.attempt);
    // A new runtime for each case, because the updater slot is filled only once and would keep the
    // first case's updater.
    Rig r;
    log::Capture logs("warn");
    updating::start_updater(*r.rt, {});
    auto u = updating::updater_of(*r.rt);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->attempted, c.kept) << c.attempt;
    EXPECT_EQ(std::filesystem::exists(dir / "update-attempt"), c.kept.has_value()) << c.attempt;
    if (c.kept) {
      EXPECT_TRUE(logs.contains("the update to 0.1.14 was started and this is still 0.1.13: it did not install"));
    }
    const auto* found = std::get_if<update::state::Found>(&u->state);
    ASSERT_TRUE(found);
    // The version comes from the demo variable and the artifact is empty, so the demo offer names
    // no file to fetch.
    EXPECT_EQ(found->available, (update::Available{"9.9.9", std::string(update::kDownloadPage), {}}));
    EXPECT_EQ(found->blocked, update::is_portable_copy()) << "no uninstaller beside the test program";
    ASSERT_TRUE(found->blocked);
    // Another mode on purpose: the second call must leave the same updater in the slot and do no
    // more than warn.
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
  // One attached window that never goes away in this test, so the exit below can only come from
  // the time limit.
  rt.pipe_windows.store(1);
  updating::spawn_install_thread(f.u, offer("0.2.0"), "/tmp/setup.exe");
  ASSERT_TRUE(eventually([&] { return logs.contains("quitting for the update; the installer starts Skerrivale again"); }));
  EXPECT_TRUE(snapshot_view(rt).quitting_for_update);
  // Real time passes here while the rig's clock stands still. The three seconds are counted on
  // that clock, so no exit may come however slow the machine is.
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(f.exit_code.load(), -1) << "the window still has time to close";
  r.clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return f.exit_code.load() == 0; }));
  // Read after the exit code has arrived, this shows that the shutdown came before the exit.
  EXPECT_TRUE(rt.shut_down.load());
  EXPECT_TRUE(rt.quitting_for_update.load()) << "the run ends as ended for an update";
  // A second change does not quit twice.
  f.u->on_change();
  // `launched` is still set, so the second change meets the same conditions as the first. Waiting
  // for a single owner makes sure no quitting thread still holds the runtime when the rig is torn
  // down.
  EXPECT_TRUE(eventually([&] { return r.rt.use_count() == 1; }));
}

TEST(Updating, AProgramWithItsOwnWindowLeavesTheQuitToTheWindow) {
  Rig r(nullptr, {}, true);
  auto& rt = *r.rt;
  FakeUpdater f(rt, true);
  log::Capture logs("info");
  updating::spawn_install_thread(f.u, offer("0.2.0"), "/tmp/setup.exe");
  // on_change runs within the attempt, so once `busy` is clear the callback has returned and the
  // missing shutdown below is its final answer, not one read too early.
  ASSERT_TRUE(eventually([&] { return f.count() == 1 && !f.u->busy.load(); }));
  EXPECT_TRUE(snapshot_view(rt).quitting_for_update);
  EXPECT_TRUE(rt.quitting_for_update.load());
  EXPECT_FALSE(rt.shut_down.load());
  EXPECT_FALSE(logs.contains("quitting for the update"));
}

TEST(Updating, AnInstallRequestInstallsOnlyWhatIsOnOfferAndUsesADownloadedFile) {
  const update::Available a = offer("0.1.14");
  struct Case {
    const char* name;
    update::State state;
    std::string asked;
    std::optional<std::optional<std::string>> attempt;  // none: turned down; else the file it got
  };
  // In Found the second field says why the offer is blocked and the third why it is left to the
  // user. Only the first turns a request down. The version must match to the letter: " 0.1.14"
  // with its leading blank is refused.
  const Case cases[] = {
      {"Found", update::state::Found{a, std::nullopt, std::nullopt}, "0.1.14", std::optional<std::string>()},
      {"Found by hand", update::state::Found{a, std::nullopt, "ask first"}, "0.1.14", std::optional<std::string>()},
      {"Ready", update::state::Ready{a, "/tmp/Skerrivale-Update.exe"}, "0.1.14",
       std::optional<std::string>("/tmp/Skerrivale-Update.exe")},
      {"Found, blocked", update::state::Found{a, "portable", std::nullopt}, "0.1.14", std::nullopt},
      {"Found, another version", update::state::Found{a, std::nullopt, std::nullopt}, "0.1.15", std::nullopt},
      {"Ready, in other words", update::state::Ready{a, "/tmp/x"}, " 0.1.14", std::nullopt},
      {"Current", update::state::Current{}, "0.1.14", std::nullopt},
      {"Working", update::state::Working{"Installing…"}, "0.1.14", std::nullopt},
      {"Failed", update::state::Failed{"no"}, "0.1.14", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    FakeUpdater f(*r.rt);
    updating::set_state(*f.u, c.state);
    log::Capture logs("skerrivale::updates=info");
    apply_request(*r.rt, ipc::req::InstallUpdate{c.asked});
    if (c.attempt) {
      ASSERT_TRUE(eventually([&] { return f.count() == 1 && !f.u->busy.load(); }));
      // The outer optional is taken off here; an empty inner one means the attempt was given no
      // file and would have to download it.
      EXPECT_EQ(f.attempts[0], std::make_pair(std::string("0.1.14"), *c.attempt));
    } else {
      EXPECT_TRUE(logs.contains("asked to install " + c.asked + ", which is not what is on offer; nothing done"));
      EXPECT_EQ(f.count(), 0u);
      // A refused request must also leave the state as it was, so the window goes on showing the
      // same offer or message.
      EXPECT_EQ(updating::update_state_snapshot(*f.u), c.state);
    }
  }
  // No updater is attached to this rig, so updater_of gives null and the request ends in a
  // warning.
  Rig r;
  log::Capture logs("warn");
  apply_request(*r.rt, ipc::req::InstallUpdate{"0.1.14"});
  EXPECT_TRUE(logs.contains("asked to install 0.1.14 with no updater running"));
}

TEST(Updating, AskingAComputerToUpdateSendsItTheAskOnlyWhenItIsConnected) {
  Rig r;
  auto& rt = *r.rt;
  // The counter is compared afterwards to show that a dropped ask does not count as a change of
  // the view either.
  const std::uint64_t changes = rt.change_counter.load();
  apply_request(rt, ipc::req::AskToUpdate{"b"});
  EXPECT_TRUE(snapshot_view(rt).asked_to_update.empty()) << "no session: nothing shown";
  EXPECT_EQ(rt.change_counter.load(), changes);
}

// Across two connected runtimes: A's ask reaches B, whose check loop runs at once
// instead of waiting out its first thirty seconds.
TEST(Updating, AskingAConnectedComputerToUpdateShowsTheAskAndMakesItCheckAtOnce) {
  testing::LoopbackPair pair;
  Runtime& a = *pair.a->rt;
  Runtime& b = *pair.b->rt;
  FakeUpdater f(b);
  // The loop gets a clock of its own that is never advanced, so its thirty seconds cannot run out
  // and only an ask can bring a check.
  ManualClock clock;
  CheckLoop loop(f.u, clock);
  apply_request(a, ipc::req::AskToUpdate{pair.b->id()});
  EXPECT_TRUE(snapshot_view(a).asked_to_update.empty()) << "not connected yet: nothing";
  ASSERT_TRUE(pair.connect());
  EXPECT_EQ(loop.checks, 0);
  apply_request(a, ipc::req::AskToUpdate{pair.b->id()});
  EXPECT_TRUE(eventually([&] { return snapshot_view(a).asked_to_update.count(pair.b->id()) == 1; }));
  EXPECT_TRUE(eventually([&] {
    // The ask arrives over the connection at a time the test does not know, and the loop moves
    // only when stepped, so each try steps it once more.
    loop.step();
    return loop.checks == 1;
  })) << "the ask wakes the wait before its thirty seconds";
  const auto view = snapshot_view(b);
  // One and not two: the ask made before the computers were connected was dropped, not held back
  // for later.
  EXPECT_EQ(view.update_asks, 1u);
  EXPECT_EQ(view.update_asked_by, "Alpha");
  loop.step();
  EXPECT_EQ(loop.checks, 1) << "one ask, one check";
}

// A release on a loopback test server, signed with the test key, found by a real check.
struct Release {
  sk::testing::TempDir dir;
  std::unique_ptr<update_server::Server> server;
  std::string bytes = std::string(3000, 'i');
  Release() {
    update_server::Release rel;
    rel.installer = bytes;
    std::string seed = sk::testing::read_text(std::filesystem::path(SK_SOURCE_DIR) / "tests/keys/release-test.seed");
    // Keeps the 64 characters of the seed and cuts off whatever follows in the file, such as a
    // line end.
    seed.resize(64);
    auto s = update_server::Server::start(seed, rel);
    // A constructor cannot use the fatal ASSERT macros, which return from the function, so a
    // server that fails to start is reported by throwing.
    if (!s) throw std::runtime_error(s.error().to_string());
    server = std::move(*s);
    ::setenv("SKERRIVALE_UPDATE_MANIFEST", (server->url() + "/version.json").c_str(), 1);
    // Run as root, this copy is elevated and keeps installers under the program-data folder.
    std::filesystem::create_directory(dir / "programdata");
    ::setenv("SKERRIVALE_PROGRAM_DATA", (dir / "programdata").c_str(), 1);
  }
  ~Release() {
    ::unsetenv("SKERRIVALE_UPDATE_MANIFEST");
    ::unsetenv("SKERRIVALE_PROGRAM_DATA");
  }
  // The offer a check should build from the served manifest. Digest and size are worked out from
  // the same bytes the server hands out, so tests can compare whole states.
  update::Available available() const {
    return {"0.1.14", std::string(update::kDownloadPage),
            {server->url() + "/Skerrivale-Update.exe", util::digest_hex(bytes), bytes.size()}};
  }
  void check(const updating::UpdaterPtr& u) {
    asio::io_context io;
    // The check starts at the present generation, so its news is not taken for outdated. run()
    // returns once the coroutine has ended, and the state can be read straight away.
    asio::co_spawn(io, updating::check_once(u, u->generation.load()), asio::detached);
    io.run();
  }
};

TEST(Updating, ACheckOffersOnlyASignedNewerReleaseAndKeepsAnInstallsNews) {
  Release rel;
  Rig r;
  FakeUpdater f(*r.rt);
  f.u->download_folder = rel.dir / "dl";
  log::Capture logs("skerrivale::updates=debug");
  rel.check(f.u);
  // The test program has no uninstaller beside it: a portable copy, never fetched ahead.
  EXPECT_EQ(updating::update_state_snapshot(*f.u),
            update::State(update::state::Found{rel.available(), update::is_portable_copy(), update::can_update_here()}));

  // The version on offer is now one that was tried before, so the next check gives Found a by_hand
  // text in place of an automatic install.
  f.u->attempted = "0.1.14";
  rel.check(f.u);
  const auto* found = std::get_if<update::state::Found>(&f.u->state);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->by_hand,
            "Skerrivale started installing 0.1.14 before, and this is still 0.1.13: it did not go in, or would not stay "
            "up, so it is not trying that again by itself. Install tries now.");

  // A byte changed after signing: the check ends, and what stood stays.
  updating::set_state(*f.u, update::state::Failed{"earlier"});
  std::string m = rel.server->manifest();
  // Turns 0.1.14 into 9.1.14, still a newer version, so it is the signature that has to stop it.
  m[m.find("0.1.14")] = '9';
  // The changed text gets a signature that fits it but is made from another seed, so the check
  // fails on the key.
  rel.server->serve_raw(m, *update_server::sign_with_seed(std::string(64, '1'), m));
  rel.check(f.u);
  EXPECT_EQ(updating::update_state_snapshot(*f.u), update::State(update::state::Failed{"earlier"}));
  EXPECT_TRUE(logs.contains("update check: the manifest is not signed by the release key"));

  // An install that starts while a check runs keeps its Working over the check's Found.
  rel.server->offer({"0.1.14", rel.bytes, std::string(update::kPlatformKey), ""});
  updating::set_state(*f.u, update::state::Working{"Installing…"});
  // The old generation is noted and the counter then raised, as a starting attempt does. rel.check
  // would read the new value, so the coroutine is spawned here with the old one.
  const std::uint64_t began = f.u->generation.load();
  f.u->generation.fetch_add(1);
  asio::io_context io;
  asio::co_spawn(io, updating::check_once(f.u, began), asio::detached);
  io.run();
  EXPECT_EQ(updating::update_state_snapshot(*f.u), update::State(update::state::Working{"Installing…"}));

  // No newer release, or none for this platform: nothing changes.
  for (update_server::Release other : {update_server::Release{"0.1.13", rel.bytes, std::string(update::kPlatformKey), ""},
                                       update_server::Release{"0.1.14", rel.bytes, "windows-x86_64", ""}}) {
    // 0.1.13 is the version already running, and the other release is listed under a different
    // platform key; neither may replace Current.
    rel.server->offer(other);
    updating::set_state(*f.u, update::state::Current{});
    rel.check(f.u);
    EXPECT_EQ(updating::update_state_snapshot(*f.u), update::State(update::state::Current{})) << other.version;
  }
}

TEST(Updating, AnInstallAttemptDownloadsChecksAndStartsTheInstallerOrSaysWhyNot) {
  Release rel;
  Rig r;
  // A plain updater without hooks: the real attempt is called directly and runs on the test's own
  // thread.
  auto u = std::make_shared<updating::Updater>();
  u->download_folder = rel.dir / "dl";
  std::vector<update::State> seen;
  std::mutex mu;
  u->on_change = [&] {
    std::lock_guard lock(mu);
    // set_state calls this on the same thread, and the snapshot needs the updater's mutex, so the
    // callback works only because it comes after that mutex is released.
    seen.push_back(updating::update_state_snapshot(*u));
  };
  // A digest that is not the installer's: the download fails and nothing starts.
  update::Available a = rel.available();
  // The size stays right and only the digest is wrong, so the download runs to its end and fails
  // on the comparison.
  a.artifact.sha256 = std::string(64, 'a');
  updating::update_install_thread(u, a, std::nullopt);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], update::State(update::state::Working{"Downloading 0.1.14…"}));
  EXPECT_EQ(seen[1], update::State(update::state::Failed{
                         "the download does not match the manifest: its SHA-256 is " + util::digest_hex(rel.bytes)}));
  EXPECT_FALSE(u->launched.load());
  // A file that changed after its check is not started; the file is found by its text
  // also when the folder's name is not plain ASCII, as a user's temporary folder may be.
  for (const char* name : {"dl", "T\u00e9l\u00e9charg\u00e9"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path file = rel.dir.path() / fsutil::path_from_utf8(name) / "Skerrivale-Update.exe";
    std::filesystem::create_directories(file.parent_path());
    // One byte more than the offer states, 3001 against 3000, so the size alone gives the change
    // away.
    sk::testing::write_text(file, rel.bytes + "x");
    seen.clear();
    // With a file given there is no download, so the first state is Installing; the file is still
    // checked against the offer before it may be started.
    updating::update_install_thread(u, rel.available(), fsutil::path_text(file));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], update::State(update::state::Working{"Installing…"}));
    const auto* failed = std::get_if<update::state::Failed>(&seen[1]);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->text.starts_with("the download has changed since it was checked: it is 3001 bytes, not 3000"))
        << failed->text;
    EXPECT_FALSE(u->launched.load());
  }
}

}  // namespace
}  // namespace sk::runtime
