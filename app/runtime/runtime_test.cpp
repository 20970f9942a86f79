/*
 * Drives the runtime's free functions directly and checks what they leave in its config, engine,
 * view status and log. Most tests build a Rig, whose runtime stands on a hand-moved clock and a
 * temporary folder; those that need other start hooks or no folders fill a Setup and call
 * new_runtime themselves. Requests, commands and network events then go in through apply_request,
 * on_command and on_network_event on the test's own thread, and the results are read under the
 * mutex that guards each part. The loop test is the one that runs run_runtime on a thread pool, so
 * it polls with eventually instead of checking at once.
 */
#include "app/runtime/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/base/panic.h"
#include "core/config/store.h"
#include "core/config/files/test_dir.h"
#include "core/kit/kit.h"
#include "platform/api/base.h"
#include "platform/sim/sim_platform.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;

using testing::eventually;

using NoticePlatform = testing::RecordingPlatform;
using testing::connected;
using testing::peer;
using testing::Rig;
using testing::trust;

// Ten marks in a row give one wake, because the flag stays set until clear_view_changed takes it.
// The clear returns whether the flag was set, so the second one in a row answers false, and the
// next mark wakes again.
TEST(Runtime, TheWakerRunsOncePerClearedFlag) {
  Rig r;
  auto& rt = *r.rt;
  int woken = 0;
  set_window_waker(rt, [&] { ++woken; });
  for (int i = 0; i < 10; ++i) mark_view_changed(rt);
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(clear_view_changed(rt));
  EXPECT_FALSE(clear_view_changed(rt));
  mark_view_changed(rt);
  EXPECT_EQ(woken, 2);
  // With no waker the flag can still be cleared and marked, and the count stays at 2. The lambda
  // holds a reference to a local, so it must not be called once the test has returned.
  set_window_waker(rt, nullptr);
  clear_view_changed(rt);
  mark_view_changed(rt);
  EXPECT_EQ(woken, 2);
}

// The id in the settings and the one in the shared device record both have to equal the id the
// network runs under, 64 characters long. A start that updated just one of them would leave the
// parts of the runtime naming this computer differently.
TEST(Runtime, StartMakesTheKeyAndMovesTheSettingsOntoItsId) {
  Rig r;
  EXPECT_TRUE(std::filesystem::exists(r.dir / "secret.key"));
  EXPECT_TRUE(r.rt->key_is_persistent);
  std::lock_guard lock(r.rt->config_mu);
  EXPECT_EQ(r.rt->config.device_id.size(), 64u);
  EXPECT_EQ(r.rt->config.device_id, r.rt->net->own_id);
  EXPECT_EQ(r.rt->local_device->copy().id, r.rt->config.device_id);
  // Arriving items wait in the cache's clipboard folder, half-written ones in its "partial".
  EXPECT_EQ(r.rt->transfers.staging_root, r.dir / "cache" / "clipboard");
  EXPECT_EQ(r.rt->transfers.incoming->partial_dir(), r.dir / "cache" / "clipboard" / "partial");
}

// A computer that connects in the first minute is told at once how to wake this one.
TEST(Runtime, StartAnnouncesHowToWakeThisComputer) {
  // Built by hand, as the wake hook has to be in the Setup before new_runtime runs. The Setup
  // holds plain pointers to the folders and the clock, so both are declared before the runtime and
  // outlive it.
  sk::testing::TempDir dir;
  testing::FoldersIn folders{dir.path()};
  ManualClock clock;
  const std::vector<Wake> ways{Wake{{0x02, 0, 0, 0, 0, 0x01}, std::array<std::uint8_t, 4>{192, 168, 1, 255}, true}};
  sk::runtime::Setup s;
  s.folders = &folders;
  s.clock = &clock;
  s.start_thread = false;
  s.start_endpoint = false;
  s.wake_info = [&] { return ways; };
  auto rt = new_runtime(Config{}, nullptr, false, s);
  // The same list has to reach two places: the shared device record and the engine's own copy of
  // this computer, each read here under its own access rule.
  EXPECT_EQ(rt->local_device->read([](const DeviceInfo& d) { return d.wake; }), ways);
  std::lock_guard lock(rt->engine_mu);
  EXPECT_EQ(rt->engine.local.wake, ways);
}

TEST(Runtime, LivePointerAndRecordingMoveTheCounterOnlyWhenTheyChange) {
  Rig r;
  auto& rt = *r.rt;
  // The counter is compared with its value before the requests, as start may already have moved
  // it. Two equal LivePointer requests then add 1, not 2.
  auto before = rt.change_counter.load();
  apply_request(rt, ipc::req::LivePointer{true});
  apply_request(rt, ipc::req::LivePointer{true});
  EXPECT_TRUE(rt.live_pointer.load());
  EXPECT_EQ(rt.change_counter.load(), before + 1);
  apply_request(rt, ipc::req::StartRecording{});
  EXPECT_TRUE(is_recording(rt));
  apply_request(rt, ipc::req::CancelRecording{});
  EXPECT_FALSE(is_recording(rt));
  // Cancelling has to leave nothing behind in the engine either: no recording under way and no
  // finished one waiting to be collected.
  std::lock_guard lock(rt.engine_mu);
  EXPECT_FALSE(rt.engine.recording);
  EXPECT_FALSE(rt.engine.recorded.has_value());
}

// The layout map's live pointer and a full-screen picture's are two flags: the map coming and
// going leaves alone the one that lets Escape through the picture.
TEST(Runtime, TheMapsLivePointerLeavesThePicturesFullScreenFlagAlone) {
  // For each value of the picture's flag the map's is moved through three settings and ends on the
  // opposite one. With full_screen true the map goes false, true, false: rt.live_pointer ends
  // false while the engine's flag is still true. Requests that wrote both flags would fail on one
  // of the two rounds.
  Rig r;
  auto& rt = *r.rt;
  for (bool full_screen : {true, false}) {
    {
      std::lock_guard lock(rt.engine_mu);
      engine::set_pointer_in_picture(rt.engine, std::nullopt, full_screen);
    }
    for (bool map : {!full_screen, full_screen, !full_screen}) apply_request(rt, ipc::req::LivePointer{map});
    EXPECT_EQ(rt.live_pointer.load(), !full_screen);
    std::lock_guard lock(rt.engine_mu);
    EXPECT_EQ(rt.engine.live_pointer, full_screen);
  }
}

// The request carries the settings the window started from and the ones it ended with, and what
// differs between them is applied. Here that is device_name alone. The id "d1" is the same in
// both, so it does not replace the core's real id, and the empty relay_url does not wipe the
// core's address.
TEST(Runtime, SetConfigTakesOnlyWhatTheWindowChanged) {
  Rig r;
  auto& rt = *r.rt;
  std::string id;
  {
    std::lock_guard lock(rt.config_mu);
    rt.config.relay_url = "https://relay.example";
    id = rt.config.device_id;
  }
  Config base;
  base.device_id = "d1";
  Config edited = base;
  edited.device_name = "Otter";
  apply_request(rt, ipc::req::SetConfig{base, edited});
  std::lock_guard lock(rt.config_mu);
  EXPECT_EQ(rt.config.device_name, "Otter");
  EXPECT_EQ(rt.config.device_id, id);
  EXPECT_EQ(rt.config.relay_url, "https://relay.example") << "a setting the window left alone keeps the core's value";
}

// Saving fails each time because there is no folder, yet each change has to stay in memory. The
// three changes go through different paths, and the log target tells the pairing save from the
// other two.
TEST(Runtime, WithoutAConfigFolderEverySaveLogsItsFailureAndTheChangeStays) {
  constexpr std::string_view kRuntime = "ERROR skerrivale::runtime] saving config failed: no config directory available";
  constexpr std::string_view kPairing =
      "ERROR skerrivale::runtime::pairing] saving config failed: no config directory available";
  testing::NoFolders none;
  ManualClock clock;
  sk::runtime::Setup s;
  s.folders = &none;
  s.clock = &clock;
  s.start_thread = false;
  s.start_endpoint = false;
  auto rt = new_runtime(Config{}, nullptr, true, s);
  // Opened after new_runtime, so the counts below start from zero whatever start itself logged.
  // The filter names the parent target and still catches the pairing lines beneath it.
  log::Capture logs("skerrivale::runtime=error");

  Config base;
  {
    // Starting from a copy of the live settings makes device_name the one difference in the
    // request, so one save is expected.
    std::lock_guard lock(rt->config_mu);
    base = config::clone_config(rt->config).config;
  }
  Config edited = base;
  edited.device_name = "Otter";
  apply_request(*rt, ipc::req::SetConfig{base, edited});
  EXPECT_EQ(logs.count(kRuntime), 1u) << "the window's change";

  // The id is put straight into the shared set so that Unblock has something to remove; the save
  // it then tries is the one counted.
  rt->shared_blocked->write([](TextSet& b) { b.insert("blocked-one"); });
  apply_request(*rt, ipc::req::Unblock{"blocked-one"});
  EXPECT_EQ(logs.count(kPairing), 1u) << "the pairing change";

  {
    std::lock_guard lock(rt->engine_mu);
    rt->engine.layout.positions["left-one"] = RawOffset{-1920, 0};
  }
  on_command(*rt, command::SaveLayout{});
  // The count runs on from the window's change, so 2 means one more failure for the layout.
  EXPECT_EQ(logs.count(kRuntime), 2u) << "the layout";

  std::lock_guard lock(rt->config_mu);
  EXPECT_EQ(rt->config.device_name, "Otter");
  EXPECT_FALSE(rt->config.blocked.count("blocked-one"));
  EXPECT_TRUE(rt->config.layout.positions.count("left-one"));
}

// A core with a window offers updates as it finds them; one without announces that it updates
// when asked only where the updater may install by itself, asking the second check only
// when the first finds nothing in the way.
TEST(Runtime, UpdatesWhenAskedFollowsTheWindowTheSettingAndTheUpdatersChecks) {
  // Each row gives the inputs, whether the announcement is expected, and how often each check may
  // be asked. In the first row both checks would object, but the window settles it and neither is
  // asked. In the fourth the portable answer settles it, so the obstacle check stays at 0 calls. A
  // swapped order of checks would show in that row's counts.
  struct Case {
    bool windowed, install_updates;
    std::optional<std::string> portable, obstacle;
    bool announced;
    int portable_asked, obstacle_asked;
  } cases[] = {
      {true, false, "portable", "all users", true, 0, 0},
      {false, false, std::nullopt, std::nullopt, false, 0, 0},
      {false, true, std::nullopt, std::nullopt, true, 1, 1},
      {false, true, "portable", std::nullopt, false, 1, 0},
      {false, true, std::nullopt, "all users", false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.windowed << c.install_updates << c.portable.has_value()
                                      << c.obstacle.has_value());
    sk::testing::TempDir dir;
    testing::FoldersIn folders{dir.path()};
    ManualClock clock;
    int portable_asked = 0, obstacle_asked = 0;
    sk::runtime::Setup s;
    s.folders = &folders;
    s.clock = &clock;
    s.start_thread = false;
    s.start_endpoint = false;
    // The hooks count their calls as well as answering, because the test is also about checks that
    // must not be made.
    s.portable_copy = [&] {
      ++portable_asked;
      return c.portable;
    };
    s.update_obstacle = [&] {
      ++obstacle_asked;
      return c.obstacle;
    };
    Config config;
    config.install_updates = c.install_updates;
    auto rt = new_runtime(std::move(config), nullptr, c.windowed, s);
    EXPECT_EQ(rt->local_device->read([](const DeviceInfo& d) { return d.updates_when_asked; }), c.announced);
    std::lock_guard lock(rt->engine_mu);
    EXPECT_EQ(rt->engine.local.updates_when_asked, c.announced);
    EXPECT_EQ(portable_asked, c.portable_asked);
    EXPECT_EQ(obstacle_asked, c.obstacle_asked);
  }
}

// A platform with a phone-cable service, counting how often it is asked for it.
class CablePlatform final : public testing::StubPlatform {
 public:
  // Does nothing and reports success, since the test only looks at whether the service was taken
  // and handed on.
  struct Service final : CableTransport {
    void use_cable(const std::string&) override {}
    Result<void> watch(std::shared_ptr<net::Cables>, std::string, std::function<std::set<std::string>()>,
                       kit::Sender<CableEvent>) override {
      return {};
    }
  };
  std::shared_ptr<CableTransport> cable_transport() override {
    ++asked;
    return service;
  }
  // Open to the test, which sets it to null before start to play a platform that has no service to
  // give.
  std::shared_ptr<CableTransport> service = std::make_shared<Service>();
  int asked = 0;
};

// Asked only while phones by cable is on; a service it gives goes to the cable watch, and the
// endpoint gets a cable transport to carry the phones' links.
TEST(Runtime, PhonesByCableAskThePlatformForItsServiceAtStart) {
  // All four pairings of setting and service are tried. With the setting on and no service the
  // platform is still asked once, but neither the features nor the endpoint get anything.
  for (bool on : {true, false}) {
    for (bool offered : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "setting " << on << ", service " << offered);
      auto platform = std::make_shared<CablePlatform>();
      // Has to happen before the Rig is built, because the platform is asked while the runtime
      // starts.
      if (!offered) platform->service = nullptr;
      Config c;
      c.phones_by_cable = on;
      Rig r(platform, c);
      EXPECT_EQ(platform->asked, on ? 1 : 0);
      const bool taken = on && offered;
      EXPECT_EQ(r.rt->features.cables, taken ? platform->service : nullptr);
      // The start package is still in its place because no loop has run to take it, so the
      // endpoint's options can be read from it.
      std::lock_guard lock(r.rt->start_mu);
      EXPECT_EQ(r.rt->start_package->endpoint.cable_transport != nullptr, taken);
    }
  }
}

// The second call has to return without trouble and leave the flag set. The arguments for a
// relaunch end with the flag that marks the new process as a replacement.
TEST(Runtime, ShutdownRunsOnce) {
  Rig r;
  shutdown(*r.rt);
  shutdown(*r.rt);
  EXPECT_TRUE(r.rt->shut_down.load());
  EXPECT_EQ(relaunch_arguments().back(), "--replacing");
}

// Whether the core runs as administrator is known only where the computer can give those rights.
TEST(Runtime, FactsSayWhetherItIsElevatedOnlyWhereThePlatformCanElevate) {
  // Lets the test choose the elevated answer while always claiming that rights can be given, which
  // is the one case where that answer counts.
  struct Elevating final : testing::StubPlatform {
    bool elevated = false;
    bool is_elevated() override { return elevated; }
    bool can_elevate() override { return true; }
  };
  auto base = std::make_shared<testing::StubPlatform>();
  auto sim = std::make_shared<sim::SimPlatform>();
  auto sim_without = std::make_shared<sim::SimPlatform>();
  sim_without->set_can_elevate(false);
  auto windows_like = std::make_shared<Elevating>();
  auto windows_elevated = std::make_shared<Elevating>();
  windows_elevated->elevated = true;
  // The expected value has three states: empty where the platform cannot elevate, otherwise false
  // or true. An empty value and false are different facts, so a comparison that merged them would
  // hide a wrong answer.
  struct Case {
    const char* what;
    PlatformPtr platform;
    std::optional<bool> elevated;
  } cases[] = {
      {"the base platform", base, std::nullopt},
      {"the simulated one set to cannot elevate", sim_without, std::nullopt},
      {"the simulated one", sim, false},
      {"one that can elevate, unelevated", windows_like, false},
      {"one that can elevate, elevated", windows_elevated, true},
  };
  for (const Case& c : cases) {
    Rig r(c.platform);
    EXPECT_EQ(r.rt->facts.elevated, c.elevated) << c.what;
  }
}

// The window offers a driver install, a proxy switch and self-installing updates only where the core
// says this computer has a driver to install, a proxy setting to write and an installer. The driver is
// the platform's to say; the proxy setting and the installer are the system's, and only Windows has them.
TEST(Runtime, FactsSayWhatThisComputerHasForItsControls) {
#ifdef _WIN32
  constexpr bool kSystemHasThem = true;
#else
  constexpr bool kSystemHasThem = false;
#endif
  auto base = std::make_shared<testing::StubPlatform>();
  auto sim = std::make_shared<sim::SimPlatform>();
  auto sim_without = std::make_shared<sim::SimPlatform>();
  sim_without->set_can_install_display_driver(false);
  // Only the driver differs by platform object. The proxy and installer facts are held against the
  // same build-time constant in each row, which shows that the platform object has no say in them.
  struct Case {
    const char* what;
    PlatformPtr platform;
    bool driver;
  } cases[] = {
      {"the base platform", base, false},
      {"the simulated one set to have no driver", sim_without, false},
      {"the simulated one", sim, true},
  };
  for (const Case& c : cases) {
    Rig r(c.platform);
    EXPECT_EQ(r.rt->facts.driver_install, c.driver) << c.what;
    EXPECT_EQ(r.rt->facts.system_proxy, kSystemHasThem) << c.what;
    EXPECT_EQ(r.rt->facts.installer, kSystemHasThem) << c.what;
  }
}

TEST(Runtime, TheRestartTakesThisRunsOwnArgumentsWithoutTheProgram) {
  std::vector<std::string> expected = ::testing::internal::GetArgvs();
  // Stops the test before the erase, which is undefined on an empty vector. The first entry is the
  // program's path, which a relaunch supplies by itself.
  ASSERT_FALSE(expected.empty());
  expected.erase(expected.begin());
  expected.push_back("--replacing");
  EXPECT_EQ(relaunch_arguments(), expected);
}

// Feeds one event of each kind and reads the result from a single snapshot. The endpoint is bound
// twice, and the later port 4001 has to win over 4000.
TEST(Network, EndpointRelayAndDiscoveryFillTheStatus) {
  Rig r;
  auto& rt = *r.rt;
  on_network_event(rt, net::event::EndpointBound{"me", 4000});
  on_network_event(rt, net::event::EndpointBound{"me", 4001});
  on_network_event(rt, net::event::NetworkFailed{"cannot start networking: no"});
  on_network_event(rt, net::event::RelayChanged{std::nullopt, true});
  net::Discovered d{"b", "Bee", asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.2"), 24800), 4, "0.1.13"};
  on_network_event(rt, net::event::Discovered{d});
  // Taken after the first sighting, so that the repeated one can be seen to add nothing, even 5
  // seconds later. A new app version is a real change and adds exactly 1.
  auto c = rt.change_counter.load();
  r.clock.advance(5s);
  on_network_event(rt, net::event::Discovered{d});
  EXPECT_EQ(rt.change_counter.load(), c) << "the same announcement again wakes nobody";
  d.app_version = "0.1.14";
  on_network_event(rt, net::event::Discovered{d});
  EXPECT_EQ(rt.change_counter.load(), c + 1);
  auto s = snapshot_view(rt);
  EXPECT_EQ(s.endpoint, std::make_pair(std::string("me"), std::uint16_t{4001}));
  EXPECT_EQ(s.net_error, "cannot start networking: no");
  ASSERT_TRUE(s.relay);
  EXPECT_FALSE(s.relay->first);
  EXPECT_TRUE(s.relay->second);
  ASSERT_TRUE(s.discovered.count("b"));
  EXPECT_EQ(s.discovered["b"].first.addr, "127.0.0.2:24800");
  EXPECT_EQ(s.discovered["b"].first.app_version, "0.1.14");

  // A link-local sighting keeps its scope as a number, whatever the interface is called,
  // so the window can read the status back.
  auto v6 = asio::ip::make_address_v6("fe80::1");
  // The scope is set by number, and the address is expected as "[fe80::1%1]:24800": brackets
  // around the address, then the scope, then the port.
  v6.scope_id(1);
  on_network_event(rt, net::event::Discovered{net::Discovered{"c", "Sea", asio::ip::udp::endpoint(v6, 24800), 4,
                                                              std::nullopt}});
  s = snapshot_view(rt);
  EXPECT_EQ(s.discovered["c"].first.addr, "[fe80::1%1]:24800");
  EXPECT_TRUE(ui::parse_status(ui::status_to_json(s)).ok());
}

// The last number in each event is the session. The computer is connected on session 2, so the end
// of session 1 must touch neither the view nor the engine; the end of session 2 removes the
// computer from both.
TEST(Network, ALateDisconnectOfAReplacedSessionChangesNothing) {
  Rig r;
  auto& rt = *r.rt;
  trust(rt, "b", "Bee");
  on_network_event(rt, connected(peer("b", "Bee"), 2));
  on_network_event(rt, net::event::Disconnected{"b", "replaced", net::EndedAs::WeClosed, 1});
  EXPECT_TRUE(snapshot_view(rt).connected.count("b"));
  {
    std::lock_guard lock(rt.engine_mu);
    EXPECT_TRUE(rt.engine.peers.count("b"));
  }
  on_network_event(rt, net::event::Disconnected{"b", "closed", net::EndedAs::TheyClosed, 2});
  EXPECT_FALSE(snapshot_view(rt).connected.count("b"));
  std::lock_guard lock(rt.engine_mu);
  EXPECT_FALSE(rt.engine.peers.count("b"));
  EXPECT_TRUE(rt.engine.known.count("b")) << "a trusted computer keeps its place";
}

// The counterpart of the trusted case above: with no trust the engine drops the computer from its
// known list as well as from its peers.
TEST(Network, AnUntrustedComputerThatLeavesIsForgotten) {
  Rig r;
  auto& rt = *r.rt;
  on_network_event(rt, connected(peer("s", "Stranger"), 1));
  on_network_event(rt, net::event::Disconnected{"s", "gone", net::EndedAs::Lost, 1});
  std::lock_guard lock(rt.engine_mu);
  EXPECT_FALSE(rt.engine.peers.count("s"));
  EXPECT_FALSE(rt.engine.known.count("s"));
}

// The edge counts as past the wait: a connection at 44 s is silent, while one at exactly 45 s is
// announced. The early one is not announced later either, since a single notice is expected in the
// end.
TEST(Network, OnlineNoticesWaitFortyFiveSecondsAfterStart) {
  auto p = std::make_shared<NoticePlatform>();
  Config c;
  c.announce_computers = true;
  Rig r(p, c);
  auto& rt = *r.rt;
  r.clock.advance(44s);
  on_network_event(rt, connected(peer("early", "Early"), 1));
  r.clock.advance(1s);
  on_network_event(rt, connected(peer("late", "Late"), 1));
  auto shown = p->notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::make_pair(std::string("skerrivale-came-late"), std::string("Late is online")));
}

TEST(Housekeeping, WentOfflineComesOnceAfterNinetySecondsAndNotForAComputerForgotten) {
  auto p = std::make_shared<NoticePlatform>();
  Config c;
  c.announce_computers = true;
  Rig r(p, c);
  auto& rt = *r.rt;
  trust(rt, "b", "Bee");
  // Two counter values are kept because the first tick has to move it and the second, with nothing
  // new, must not.
  auto c0 = rt.change_counter.load();
  on_housekeeping_tick(rt);
  const auto c1 = rt.change_counter.load();
  EXPECT_GT(c1, c0) << "the first tick publishes though nothing changed";
  on_housekeeping_tick(rt);
  EXPECT_EQ(rt.change_counter.load(), c1);

  on_network_event(rt, connected(peer("b", "Bee"), 1));
  on_network_event(rt, net::event::Disconnected{"b", "gone", net::EndedAs::Lost, 1});
  // 89 s is one short of the limit and stays silent; one second more reaches 90. Two ticks run at
  // that moment to show that the notice is not repeated.
  r.clock.advance(89s);
  on_housekeeping_tick(rt);
  EXPECT_TRUE(p->notices().empty());
  r.clock.advance(1s);
  on_housekeeping_tick(rt);
  on_housekeeping_tick(rt);
  auto shown = p->notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::make_pair(std::string("skerrivale-went"), std::string("Bee went offline")));

  // Back after the notice: announced as online again.
  on_network_event(rt, connected(peer("b", "Bee"), 2));
  // The clock is now 90 s past start, beyond the 45 s in which arrivals are kept quiet, so this
  // return adds the second notice.
  EXPECT_EQ(p->notices().size(), 2u);

  // Forgotten here, then its session ends: nothing says it went.
  apply_request(rt, ipc::req::Unpair{"b", ipc::ForgetScope::Here});
  {
    // What the loop does with the network's events: the unpairing comes before the session's end.
    std::lock_guard lock(rt.start_mu);
    while (auto e = rt.start_package->events.try_recv()) on_network_event(rt, std::move(*e.item));
  }
  // The computer has been unpaired by the time its session ends, so even 100 s later, past the
  // limit of 90, the count has to stay at 2.
  on_network_event(rt, net::event::Disconnected{"b", "forgotten", net::EndedAs::Forgotten, 2});
  r.clock.advance(100s);
  on_housekeeping_tick(rt);
  shown = p->notices();
  EXPECT_EQ(shown.size(), 2u) << shown.back().second;
}

// Three Ring messages from the same sender give one warning, and a different kind from that sender
// gives its own. A limit kept per sender alone would lose the second warning.
TEST(Messages, UntrustedSendersAreWarnedAboutOncePerKind) {
  Rig r;
  auto& rt = *r.rt;
  log::Capture logs("warn");
  for (int i = 0; i < 3; ++i) on_network_event(rt, net::event::Message{"x", M::Ring{}});
  on_network_event(rt, net::event::Message{"x", M::WindowsRequest{}});
  EXPECT_EQ(logs.count("sent Ring without being trusted; ignored"), 1u);
  EXPECT_EQ(logs.count("sent WindowsRequest without being trusted; ignored"), 1u);
}

TEST(Commands, NextDriverCyclesThroughTheComputersThatExtend) {
  Rig r;
  auto& rt = *r.rt;
  {
    // Says that this computer can show a screen, before any driver is chosen.
    std::lock_guard lock(rt.view_mu);
    rt.status.screen_decode = ui::capture::Ready{};
  }
  // The receivers stay in this vector to the end of the test, so each session keeps its reading
  // end while screens are asked for.
  std::vector<kit::Receiver<protocol::Message>> sessions;
  // Connected in the order Bravo, Alpha, Charlie on purpose: the expected cycle starts at Alpha,
  // so it cannot come from the order of arrival. Ids and names sort alike here.
  for (auto [id, name] : {std::pair{"c2", "Bravo"}, std::pair{"c1", "Alpha"}, std::pair{"c3", "Charlie"}}) {
    sessions.push_back(testing::session_for(rt, id));
    auto d = peer(id, name);
    d.extending = true;
    on_network_event(rt, connected(d, 1));
  }
  // The computer asked for a screen is the driver until it answers.
  std::vector<std::optional<std::string>> seen;
  for (int i = 0; i < 5; ++i) {
    on_command(rt, command::NextDriver{});
    seen.push_back(snapshot_view(rt).driver);
  }
  // After the last computer comes a step with no driver at all, and only then does the cycle start
  // again at c1. That is why five commands are needed to see it wrap.
  EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"c1", "c2", "c3", std::nullopt, "c1"}));
}

// Looks for the computer's quoted id in the raw settings file, so the layout has to have reached
// the disk and not just memory. The save also has to mark an account sync as pending.
TEST(Commands, SaveLayoutWritesTheEnginesLayout) {
  Rig r;
  auto& rt = *r.rt;
  on_network_event(rt, connected(peer("b", "Bee"), 1));
  on_command(rt, command::SaveLayout{});
  EXPECT_TRUE(rt.account_sync_pending.load());
  auto text = sk::testing::read_text(r.dir / "config.json");
  EXPECT_NE(text.find("\"b\""), std::string::npos);
}

TEST(Commands, CleanedCommandValuesKeepLettersAndSpaces) {
  // Removed characters leave no space in their place, while the spaces around them stay: "Bee & "
  // becomes "Bee" and two spaces. The control characters 01 and 7f go too.
  EXPECT_EQ(clean_command_value("Bee & \"Co\" | 100%\x01\x7f (x) <y> ^!"), "Bee  Co  100 x y ");
  // The bytes c2 85 are one control character in UTF-8. It has to go as a whole while the two-byte
  // letters stay, so the text cannot be filtered byte by byte.
  EXPECT_EQ(clean_command_value("Ærø\xc2\x85 desk"), "Ærø desk");
}

// A platform whose battery the housekeeping tick asks every time; the first answer throws.
class FailingBatteryPlatform final : public testing::StubPlatform {
 public:
  PowerStatus power_status() override {
    // fetch_add returns the value before adding, so just the first read throws, and that read is
    // still counted.
    if (reads.fetch_add(1) == 0) throw std::runtime_error("boom");
    return {};
  }
  // Atomic because the loop reads the battery on a pool thread while the test polls the count from
  // its own.
  std::atomic<int> reads{0};
};

// The loop on a manual clock: every source once at start, a throwing tick is logged and
// runs the panic hooks, and the next still runs; a closed command channel ends the loop.
TEST(Loop, APanickingTickIsLoggedAndTheNextRuns) {
  auto platform = std::make_shared<FailingBatteryPlatform>();
  Rig r(platform);
  auto& rt = *r.rt;
  std::atomic<int> hooked{0};
  // Counts only panics that carry this test's text, then passes each one on so that the rest of
  // the hook chain still runs.
  panic::install_hook([&](std::string_view description, const auto& next) {
    if (description.find("boom") != std::string_view::npos) ++hooked;
    next(description);
  });
  // The hook refers to a local counter, so it must be gone before that counter is. Being declared
  // later, this guard is destroyed first, also when an ASSERT leaves the test early.
  struct Unhook {
    ~Unhook() { panic::reset_hooks_for_tests(); }
  } unhook;
  const auto& ticks = platform->reads;
  log::Capture logs("error");
  auto pool = std::move(*kit::Runtime::start("sk-test-loop", 2));
  auto [tx, rx] = kit::Channel<RuntimeCommand>::unbounded();
  kit::Task loop = kit::spawn(pool->executor(), run_runtime(r.rt, std::move(rx)));
  ASSERT_TRUE(eventually([&] { return ticks.load() >= 1; }));
  // The loop waits on the manual clock, so no second tick is due until the clock is moved by hand.
  // The second read proves that the loop outlived the throw.
  r.clock.advance(3s);
  ASSERT_TRUE(eventually([&] { return ticks.load() >= 2; }));
  EXPECT_TRUE(logs.contains("housekeeping, panicked; the runtime carries on without it"));
  EXPECT_EQ(hooked.load(), 1);

  // Network events keep waiting; closing the commands ends the loop all the same.
  for (int i = 0; i < 100; ++i) net::post(*rt.net, net::event::AskEnded{"x"});
  { auto gone = std::move(tx); }
  EXPECT_TRUE(eventually([&] { return loop.finished(); }));
  loop.join();

  // The start package was taken: a second loop stops at once.
  auto [tx2, rx2] = kit::Channel<RuntimeCommand>::unbounded();
  log::Capture again("error");
  // The second sender is still open, so this loop does not end for want of commands; it returns
  // because the first loop took the start package. Were it to keep running, block_on would never
  // come back.
  pool->block_on(run_runtime(r.rt, std::move(rx2)));
  EXPECT_TRUE(again.contains("runtime started twice"));
  pool->shutdown();
}

TEST(Network, ALeavingComputerTakesItsNotesAndKeepsItsLastSeenTime) {
  auto p = std::make_shared<NoticePlatform>();
  Rig r(p);
  auto& rt = *r.rt;
  trust(rt, "b", "Birch");
  on_network_event(rt, connected(peer("b", "Birch"), 1));
  auto note = [](std::string from, std::string key, std::optional<std::string> icon) {
    ui::Note n;
    n.from = std::move(from);
    n.key = std::move(key);
    n.icon = std::move(icon);
    return n;
  };
  {
    std::lock_guard lock(rt.view_mu);
    // Both computers use the keys "1" and "2", so notes have to be picked by sender. A removal by
    // key alone would take the other computer's notes too.
    rt.status.notes = {note("c", "1", "keep"), note("b", "1", "gone"), note("c", "2", std::nullopt), note("b", "2", std::nullopt)};
    // Notes and icons have separate mutexes; both are held here so that the two lists are set up
    // together.
    std::lock_guard icons(rt.icons_mu);
    auto pic = std::make_shared<const std::string>("png");
    rt.note_icons = {{"keep", pic}, {"gone", pic}};
  }
  // Sets the wall-clock time, which is what last_seen stores, apart from the steady time that
  // advance moves.
  r.clock.set_system_ms(1'800'000'000'000ULL);
  on_network_event(rt, net::event::Disconnected{"b", "gone", net::EndedAs::Lost, 1});
  auto notes = snapshot_view(rt).notes;
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].key, "1");
  EXPECT_EQ(notes[1].key, "2");
  // Each notice is withdrawn under sender and key joined by a slash, and only those of the
  // computer that left.
  EXPECT_EQ(p->withdrawn_ids(), (std::vector<std::string>{"b/1", "b/2"}));
  EXPECT_EQ(lookup_note_icon(rt, "gone"), nullptr);
  EXPECT_NE(lookup_note_icon(rt, "keep"), nullptr);
  {
    std::lock_guard lock(rt.config_mu);
    EXPECT_EQ(rt.config.last_seen.at("b"), 1'800'000'000'000ULL);
  }
  // Reads the settings back from the folder, so the time has to have been saved by the disconnect
  // itself.
  EXPECT_EQ(config::open_config_in(r.dir.path()).last_seen.at("b"), 1'800'000'000'000ULL) << "written to the settings file";
}

}  // namespace
}  // namespace sk::runtime
