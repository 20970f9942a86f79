// Screens made here for other computers, through the display code over a simulated
// driver: the size made, one answer per screen, and requests that make nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"
#include "core/kit/task.h"
#include "platform/display/screens.h"
#include "platform/display/simulated.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using testing::eventually;

// One 1920x1080 monitor of its own; the screens it makes are listed beside it.
class MakingPlatform final : public testing::StubPlatform {
 public:
  // The computer's own monitor comes first and the driver's screens follow, so with one own
  // monitor the first made screen has index 1 and the second index 2. The tests below count on
  // those numbers.
  std::vector<Monitor> monitors() override {
    if (lists_nothing) return {};  // as when the system could not enumerate them
    std::vector<Monitor> out = testing::peer("here", "Here").monitors;
    // When the driver gives no paths, the list still holds the computer's own monitor.
    if (auto paths = driver->display_paths())
      for (const auto& p : *paths) {
        Monitor m;
        m.name = p.device_name;
        m.rect = p.rect;
        out.push_back(m);
      }
    return out;
  }
  std::optional<std::string> capture_support() override { return std::nullopt; }
  std::optional<std::string> display_driver_status_text() override { return std::nullopt; }
  Result<std::shared_ptr<VirtualDisplayHandle>> start_virtual_display(std::string_view name, std::string_view key,
                                                                      const video::ExtendPlan& plan,
                                                                      std::uint32_t) override {
    // Runs the display code against the simulated driver, so a screen made by a request turns up
    // in `driver` and, through `display_paths`, in `monitors()`.
    return display::start_virtual_display(driver, name, key, plan);
  }
  const std::shared_ptr<display::SimulatedDriver> driver = std::make_shared<display::SimulatedDriver>();
  // Atomic because a test sets it while tasks on the pool's thread may be listing monitors.
  std::atomic<bool> lists_nothing{false};
};

// This computer shares its screens; "b" (Bee) is trusted and connected directly.
struct Making {
  // Members are initialised in the order written: the platform before the rig that takes it, the
  // rig before `rt`, which refers into it, and `rt` before the session opened on it.
  std::shared_ptr<MakingPlatform> p = std::make_shared<MakingPlatform>();
  testing::Rig r{p, [] {
                   Config c;
                   c.share_screen = true;
                   return c;
                 }()};
  Runtime& rt = *r.rt;
  std::unique_ptr<kit::Runtime> pool;
  kit::Receiver<M> to_b = testing::session_for(rt, "b");
  // Draining takes messages out of `to_b`, so they are kept here for later calls of `answers()`.
  std::vector<M> heard;  // everything b was sent so far

  Making() {
    auto started = kit::Runtime::start("extend-test", 1);
    EXPECT_TRUE(started.ok());
    pool = std::move(*started);
    {
      // The executor is set under its own lock, and each lock taken here is released before the
      // next one, so no two are held together.
      std::lock_guard lock(rt.handle_mu);
      rt.executor = pool->executor();
    }
    testing::trust(rt, "b", "Bee");
    {
      std::lock_guard lock(rt.engine_mu);
      rt.engine.peers["b"] = testing::peer("b", "Bee");
    }
    std::lock_guard lock(rt.view_mu);
    rt.status.screen_capture = ui::capture::Ready{};
    rt.status.connected["b"] = ui::Link{};
    rt.status.connected["b"].direct = true;
  }
  // The order matters: the made screens are dropped, the clock moves so a sleeping watch task
  // wakes and finds its screen gone, and then the executor and the pool are let go. The pool has
  // to end while `r` still exists, since its tasks use the runtime.
  ~Making() {
    {
      std::lock_guard lock(rt.screens.extended_mu);
      rt.screens.extended_screens.clear();
    }
    // A watch task still waiting sees its screen gone at its next pass.
    r.clock.advance(1s);
    {
      std::lock_guard lock(rt.handle_mu);
      rt.executor.reset();
    }
    pool.reset();
  }
  void ask(const std::string& from, M::ExtendRequest body) {
    // Enters where network messages enter and runs on the test's thread. A refusal, or the number
    // of a screen already listed, is there when this returns; the answer for a new screen comes
    // later and has to be waited for.
    on_network_event(rt, net::event::Message{from, M{std::move(body)}});
  }
  // The answers b has had: ExtendReady's monitor, or ExtendRefused's reason.
  std::vector<std::variant<std::uint32_t, std::string>> answers() {
    for (auto& m : testing::drain(to_b)) heard.push_back(std::move(m));
    // Rebuilt from everything heard, so the result grows over a test: one answer gives {1}, a
    // second for the same screen gives {1, 1}. Other kinds of message are passed over.
    std::vector<std::variant<std::uint32_t, std::string>> out;
    for (const auto& m : heard) {
      if (auto* ready = m.get<M::ExtendReady>()) out.emplace_back(ready->monitor);
      if (auto* refused = m.get<M::ExtendRefused>()) out.emplace_back(refused->reason);
    }
    return out;
  }
  // Counts the screens the driver has now, not those ever made; it goes down when a screen is
  // dropped.
  std::size_t made() { return p->driver->screens().size(); }
};

TEST(MadeScreens, AFourKRequestAtDoubleScaleMakesAScreenOfHalfItsSideAtTwiceTheDensity) {
  Making m;
  log::Capture logs("skerrivale::runtime=info");
  // The scale of 200 halves the logical size, 3840 / 2 = 1920 and 2160 / 2 = 1080, which is what
  // the log names. The driver's mode stays 3840x2160.
  m.ask("b", M::ExtendRequest{3840, 2160, 0, 200, std::nullopt});
  ASSERT_TRUE(eventually([&] { return !m.answers().empty(); }));
  EXPECT_TRUE(logs.contains("made a screen for Bee: 1920x1080 at 2x"));
  const auto screens = m.p->driver->screens();
  // Stops the test on an empty map, where reading `begin()` below would be undefined.
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens.begin()->second.width, 3840u);
  EXPECT_EQ(screens.begin()->second.height, 2160u);
  // The new screen is listed after this computer's own monitor.
  ASSERT_EQ(m.answers(), (std::vector<std::variant<std::uint32_t, std::string>>{1u}));
  // The log counts from 1 while messages and the view count from 0, so index 1 is written as
  // screen 2.
  EXPECT_TRUE(logs.contains("the screen made for Bee is screen 2"));
  EXPECT_EQ(snapshot_view(m.rt).extended, (std::map<ui::Id, std::optional<std::uint32_t>>{{"b", 1u}}));

  // Asked again once it is there, the same screen is named at once.
  m.ask("b", M::ExtendRequest{3840, 2160, 0, 200, std::nullopt});
  EXPECT_EQ(m.answers(), (std::vector<std::variant<std::uint32_t, std::string>>{1u, 1u}));
  EXPECT_EQ(m.made(), 1u);
}

TEST(MadeScreens, TheSameRequestTwiceWhileTheScreenIsMadeIsAnsweredOnce) {
  Making m;
  log::Capture logs("skerrivale::runtime=info");
  display::SimulatedDriverOptions hidden;
  // The driver makes the screen but keeps it out of the list, which holds the request between made
  // and answered.
  hidden.never_listed = true;
  m.p->driver->set_options(hidden);
  m.ask("b", M::ExtendRequest{2560, 1440, 0, std::nullopt, std::nullopt});
  m.ask("b", M::ExtendRequest{2560, 1440, 0, std::nullopt, std::nullopt});
  EXPECT_TRUE(m.answers().empty());
  // The entry for b exists without a number: the screen is made, but its place in the list is not
  // known yet.
  EXPECT_EQ(snapshot_view(m.rt).extended, (std::map<ui::Id, std::optional<std::uint32_t>>{{"b", std::nullopt}}));

  m.p->driver->set_options({});
  // The watch task looks again every 250 ms of the runtime's clock.
  for (int i = 0; i < 40 && m.answers().empty(); ++i) {
    // One advance may not be enough, as the task may not be waiting yet when the clock moves. Up
    // to 40 steps give 10 s of the runtime's time, with at most 100 ms of real time after each for
    // the pool's thread to answer.
    m.r.clock.advance(250ms);
    (void)eventually([&] { return !m.answers().empty(); }, 100ms);
  }
  EXPECT_EQ(m.answers(), (std::vector<std::variant<std::uint32_t, std::string>>{1u}));
  EXPECT_EQ(m.made(), 1u);
  EXPECT_EQ(logs.count("made a screen for Bee: 2560x1440 at 1x"), 1u);
}

TEST(MadeScreens, RequestsThatCannotBeMetAreRefusedOnceAndMakeNothing) {
  const std::string too_small = "That screen cannot be made at the size asked for.";
  struct Case {
    M::ExtendRequest body;
    std::string refused;
  };
  // One side too small is enough for a refusal: the second case is 4294967295 wide but 0 high.
  const Case cases[] = {
      {{0, 0, 0, std::nullopt, std::nullopt}, too_small},
      {{4294967295u, 0, 0, std::nullopt, std::nullopt}, too_small},
      {{799, 600, 96, 100, std::nullopt}, too_small},
      {{1920, 539, 0, std::nullopt, 125}, too_small},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so answers and screens of an earlier one cannot be counted
    // again.
    Making m;
    log::Capture logs("skerrivale::runtime=info");
    m.ask("b", c.body);
    EXPECT_EQ(m.answers(), (std::vector<std::variant<std::uint32_t, std::string>>{c.refused}))
        << c.body.width << "x" << c.body.height;
    EXPECT_EQ(logs.count("not making a screen for Bee: " + c.refused), 1u) << logs.text();
    EXPECT_EQ(m.made(), 0u);
  }
}

TEST(MadeScreens, TheLargestSizesAreCappedAndAnsweredOnce) {
  Making m;
  // 4294967295 is the largest 32-bit value, and adding 1 to it wraps to 0, so the sides have to be
  // bounded before any sum is done with them.
  m.ask("b", M::ExtendRequest{4294967295u, 4294967295u, 65535, 65535, 65535});
  ASSERT_TRUE(eventually([&] { return !m.answers().empty(); }));
  EXPECT_EQ(m.answers().size(), 1u);
  for (const auto& [id, s] : m.p->driver->screens()) {
    EXPECT_LE(s.width, 4096u);
    EXPECT_LE(s.height, 4096u);
  }
}

TEST(MadeScreens, AnUntrustedComputerIsNotAnsweredAndLoggedOnce) {
  Making m;
  kit::Receiver<M> to_u = testing::session_for(m.rt, "u");
  {
    std::lock_guard lock(m.rt.view_mu);
    // u gets the same direct link as b but no call to `trust`, so a missing connection cannot be
    // what keeps it unanswered.
    m.rt.status.connected["u"] = m.rt.status.connected["b"];
  }
  log::Capture logs("skerrivale::runtime=info");
  m.ask("u", M::ExtendRequest{1920, 1080, 0, std::nullopt, std::nullopt});
  m.ask("u", M::ExtendRequest{1920, 1080, 0, std::nullopt, std::nullopt});
  EXPECT_TRUE(testing::drain(to_u).empty());
  EXPECT_EQ(m.made(), 0u);
  // Two requests came in, yet the line is logged once; a repeated request does not fill the log.
  EXPECT_EQ(logs.count("sent ExtendRequest without being trusted; ignored"), 1u);
}

TEST(MadeScreens, AScreenMovedToAnotherPlaceInTheListIsRenumbered) {
  Making m;
  m.ask("b", M::ExtendRequest{2560, 1440, 0, std::nullopt, std::nullopt});
  ASSERT_TRUE(eventually([&] { return !m.answers().empty(); }));
  ASSERT_EQ(snapshot_view(m.rt).extended.at("b"), 1u);
  // The list now puts the made screen first.
  m.rt.local_device->write([](DeviceInfo& d) { std::reverse(d.monitors.begin(), d.monitors.end()); });
  // Works from the list in `local_device`: the platform's own list was not changed here, yet the
  // number goes from 1 to 0.
  extend::renumber_screens(m.rt);
  EXPECT_EQ(snapshot_view(m.rt).extended.at("b"), 0u);
}

TEST(MadeScreens, AnEmptyMonitorListStillRenumbersTheMadeScreens) {
  Making m;
  kit::Receiver<M> to_c = testing::session_for(m.rt, "c");
  testing::trust(m.rt, "c", "Sea");
  {
    std::lock_guard lock(m.rt.engine_mu);
    m.rt.engine.peers["c"] = testing::peer("c", "Sea");
  }
  {
    std::lock_guard lock(m.rt.view_mu);
    m.rt.status.connected["c"] = m.rt.status.connected["b"];
  }
  using Shown = std::map<ui::Id, std::optional<std::uint32_t>>;
  m.ask("b", M::ExtendRequest{1920, 1080, 0, std::nullopt, std::nullopt});
  // Waits for b's number before c asks, so b is sure to hold index 1 and c index 2.
  ASSERT_TRUE(eventually([&] { return snapshot_view(m.rt).extended == Shown{{"b", 1u}}; }));
  m.ask("c", M::ExtendRequest{1920, 1080, 0, std::nullopt, std::nullopt});
  ASSERT_TRUE(eventually([&] { return snapshot_view(m.rt).extended == Shown{{"b", 1u}, {"c", 2u}}; }));
  // b is no longer trusted: its screen goes at once, and c's takes its place on the desktop.
  drop_screens_of(m.rt, "b", false);
  ASSERT_EQ(m.made(), 1u);
  // From here the platform reports no monitors at all. The refresh must still move c from 2 to 1,
  // and must not take the empty list to mean that its screen is gone.
  m.p->lists_nothing = true;
  refresh_local_screens(m.rt);
  EXPECT_EQ(snapshot_view(m.rt).extended, (Shown{{"c", 1u}}));
}

TEST(MadeScreens, AnInvitationGoesOnlyToAComputerThatCanShowTheScreen) {
  struct Case {
    const char* what;
    bool share, connected, takes;
    std::optional<std::string> error;
  };
  // Each of the first three cases fails one condition, and the last meets them all and must
  // invite.
  const Case cases[] = {
      {"sharing is off", false, true, true, "Turn on screen sharing in Settings first."},
      {"not connected", true, false, true, "That device is not connected."},
      {"cannot show it", true, true, false,
       "That device cannot show a screen made here, or runs a Skerrivale too old to be asked."},
      {"invited", true, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    Making m;
    {
      std::lock_guard lock(m.rt.config_mu);
      m.rt.config.share_screen = c.share;
    }
    {
      std::lock_guard lock(m.rt.engine_mu);
      // Being connected is judged here by the entry in `engine.peers`: the link in
      // `status.connected` stays in place, and erasing the peer alone has to give the error.
      if (c.connected) m.rt.engine.peers.at("b").takes_screen = c.takes;
      else m.rt.engine.peers.erase("b");
    }
    apply_request(m.rt, ipc::req::InviteExtend{"b"});
    const ui::Status s = snapshot_view(m.rt);
    std::size_t invites = 0;
    for (const auto& msg : testing::drain(m.to_b)) invites += msg.is<M::ExtendInvite>();
    if (c.error) {
      // A refused invitation leaves its reason in the view and nothing else: no pending invite is
      // recorded and no message goes to b.
      EXPECT_EQ(s.action_error, (std::optional<ui::ActionError>(ui::action_error::invite{*c.error}))) << c.what;
      EXPECT_TRUE(s.extend_invites.empty()) << c.what;
      EXPECT_EQ(invites, 0u) << c.what;
    } else {
      EXPECT_EQ(s.action_error, std::nullopt);
      EXPECT_EQ(s.extend_invites.count("b"), 1u);
      EXPECT_EQ(invites, 1u);
    }
  }
}

}  // namespace
}  // namespace sk::runtime
