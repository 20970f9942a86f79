// This computer as another computer's screen: the ask, the toggle, the return of the
// driver, asking again for a new size, and the display standing in for the screen and kept on for it.

#include <gtest/gtest.h>

#include <mutex>

#include "app/runtime/screens/driven.h"
#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using M = protocol::Message;
using testing::Rig;

// Runs the runtime through its screen role with no real network, display or waiting. Each test
// builds a runtime through Rig, often inside Driver, and writes displays, statuses or a watch
// straight into its state. It then drives the runtime with commands, window requests, network
// events and housekeeping ticks. Results are read from three places: the messages drained from b's
// receiver, the status snapshot and the captured log. Draining empties the receiver, so a count
// covers just what was sent since the last drain, and time moves only when a test advances the
// clock.
Monitor display(std::string name, RawRect rect, std::optional<SizeMm> mm = std::nullopt) {
  Monitor m;
  m.name = std::move(name);
  m.rect = rect;
  m.size_mm = mm;
  return m;
}

void set_displays(Runtime& rt, std::vector<Monitor> displays) {
  rt.local_device->write([&](DeviceInfo& d) { d.monitors = std::move(displays); });
}

// Empties the receiver and keeps just the asks; messages of other kinds are thrown away. A second
// call with nothing sent between returns an empty list, which tests use to show that no new ask
// went out.
std::vector<M::ExtendRequest> asks(kit::Receiver<M>& rx) {
  std::vector<M::ExtendRequest> out;
  for (auto& m : testing::drain(rx))
    if (auto* x = m.get<M::ExtendRequest>()) out.push_back(*x);
  return out;
}

// "b" is connected (direct unless told otherwise) and can make new screens.
struct Driver {
  explicit Driver(bool windowed = false, bool direct = true) : r(nullptr, {}, windowed), rt(*r.rt) {
    // The session has to be there before the connection event, so that what the runtime sends on
    // connecting lands in to_b. The drain at the end of the constructor throws that away, and
    // tests count from zero.
    to_b = testing::session_for(rt, "b");
    testing::trust(rt, "b", "Bee");
    DeviceInfo b = testing::peer("b", "Bee");
    b.extending = true;
    auto c = testing::connected(b, 1);
    // False makes b a computer reached through the meeting point, over which no made screen may be
    // asked for.
    c.link.direct = direct;
    on_network_event(rt, std::move(c));
    {
      std::lock_guard lock(rt.view_mu);
      // Without a decoder that is Ready this computer declines an invitation, so the tests that
      // expect an ask depend on it.
      rt.status.screen_decode = ui::capture::Ready{};
    }
    set_displays(rt, {display("DP-1", {0, 0, 2560, 1440})});
    (void)testing::drain(to_b);
  }
  // Puts the watch in place by hand, as if b had made a screen and its picture had arrived. No
  // message is sent, so the receiver stays empty.
  void shown_extended(const std::string& peer, std::uint32_t monitor) {
    WatchSession w;
    w.shown.peer = peer;
    w.shown.monitor = monitor;
    w.shown.extended = true;
    w.shown.plan = video::MirrorPlan{};
    std::lock_guard lock(rt.screens.watching_mu);
    rt.screens.watching = std::move(w);
  }
  ui::Status view() { return snapshot_view(rt); }
  // Members are built in the order declared: rt refers into r, so r has to stay above it.
  Rig r;
  Runtime& rt;
  kit::Receiver<M> to_b;
};

TEST(BeingAScreen, TheRequestIsTheViewsDisplayElseTheLargest) {
  struct Case {
    const char* what;
    std::vector<Monitor> displays;
    ScreenDesk desk;
    M::ExtendRequest want;
  };
  // The areas 1920x1080 and 1080x1920 are both 2073600, and the later display wins the tie.
  // Density comes from the width in millimetres: 3840 px over 600 mm is 3840 * 25.4 / 600 =
  // 162.56, rounded to 163, and it is 0 when the size is unknown. The last field follows the desk
  // choice: 80 for MoreSpace, 125 for LargerText, empty for Sharpest.
  const Case cases[] = {
      {"no displays", {}, ScreenDesk::Sharpest, {1920, 1080, 0, std::nullopt, std::nullopt}},
      {"equal areas: the later", {display("A", {0, 0, 1920, 1080}), display("B", {1920, 0, 1080, 1920})},
       ScreenDesk::MoreSpace, {1080, 1920, 0, std::nullopt, 80}},
      {"600 mm over 3840 px", {display("A", {0, 0, 3840, 2160}, SizeMm{600, 340})}, ScreenDesk::LargerText,
       {3840, 2160, 163, std::nullopt, 125}},
  };
  for (const auto& c : cases) {
    Rig r;
    set_displays(*r.rt, c.displays);
    {
      std::lock_guard lock(r.rt->config_mu);
      r.rt->config.screen_desk = c.desk;
    }
    EXPECT_EQ(driven::screen_request_for_display(*r.rt), c.want) << c.what;
  }
  // The display the view fills wins over a larger one.
  Rig r;
  set_displays(*r.rt, {display("A", {0, 0, 1280, 720}), display("B", {1280, 0, 3840, 2160})});
  // The view's rectangle is set off by 10 px and so spills over the edge. It covers 1270x710 of A
  // and just a 10 px wide strip of B, so A is the display it fills although B is larger.
  driven::set_view_monitor(*r.rt, ipc::ViewRect{10, 10, 1280, 720});
  EXPECT_EQ(driven::screen_request_for_display(*r.rt), (M::ExtendRequest{1280, 720, 0, std::nullopt, std::nullopt}));
}

TEST(BeingAScreen, SetDriverAsksAndTheSameComputerAgainToggles) {
  Driver d;
  log::Capture logs("info");
  on_command(d.rt, command::SetDriver{"b"});
  EXPECT_EQ(asks(d.to_b), (std::vector<M::ExtendRequest>{{2560, 1440, 0, std::nullopt, std::nullopt}}));
  auto s = d.view();
  EXPECT_EQ(s.driver, "b") << "an ask names its computer at once";
  EXPECT_EQ(s.driver_asked, "b");
  EXPECT_EQ(s.driver_asks, 1u);
  {
    // The block gives config_mu back before the next command, which has to change the same config.
    std::lock_guard lock(d.rt.config_mu);
    EXPECT_EQ(d.rt.config.screen_for, "b");
  }
  EXPECT_TRUE(logs.contains("being a screen for Bee"));

  // The same command a second time ends the role: the driver, the waiting ask and the saved
  // screen_for are all cleared.
  on_command(d.rt, command::SetDriver{"b"});
  EXPECT_TRUE(logs.contains("no longer a screen for Bee"));
  EXPECT_TRUE(logs.contains("being nobody's screen"));
  s = d.view();
  EXPECT_EQ(s.driver, std::nullopt);
  EXPECT_EQ(s.driver_asked, std::nullopt);
  // The count goes up when the role ends as well as when it starts, so it tells changes rather
  // than messages sent.
  EXPECT_EQ(s.driver_asks, 2u);
  std::lock_guard lock(d.rt.config_mu);
  EXPECT_EQ(d.rt.config.screen_for, std::nullopt);
}

TEST(BeingAScreen, RefusalsReachThePersonAndOnlyTheAskedComputerCanRefuse) {
  {
    // Over a relayed link the ask fails on this side: nothing is sent, and the person gets the
    // text at once.
    Driver d(false, false);
    apply_request(d.rt, ipc::req::Extend{"b"});
    EXPECT_TRUE(asks(d.to_b).empty());
    EXPECT_EQ(d.view().watch_error,
              "A new screen needs a direct connection. This computer is reached through the meeting point.");
  }
  Driver d;
  apply_request(d.rt, ipc::req::Extend{"b"});
  ASSERT_EQ(asks(d.to_b).size(), 1u);
  // c was not asked, so its refusal must not end the wait for b. Only the same message from b
  // clears the driver and shows its reason.
  on_network_event(d.rt, net::event::Message{"c", M{M::ExtendRefused{"no"}}});
  EXPECT_EQ(d.view().driver, "b") << "an answer from another computer changes nothing";
  on_network_event(d.rt, net::event::Message{"b", M{M::ExtendRefused{"Busy making another."}}});
  auto s = d.view();
  EXPECT_EQ(s.driver, std::nullopt);
  EXPECT_EQ(s.watch_error, "Busy making another.");
}

TEST(BeingAScreen, AnInvitationIsTakenOnlyWithAWindowThatCanShowTheScreen) {
  struct Case {
    bool windowed, can_show;
    const char* line;
    std::size_t asks;
  };
  // The first line of text is also the start of the other two, so the log alone would not tell the
  // cases apart; the number of asks does.
  const Case cases[] = {
      {true, true, "Bee asked for this computer as a screen", 1},
      {false, true, "Bee asked for this computer as a screen, which has no window to show one", 0},
      {true, false, "Bee asked for this computer as a screen, which cannot show one", 0},
  };
  for (const auto& c : cases) {
    Driver d(c.windowed);
    // Replaces the Ready that the fixture put in, before the invitation arrives.
    if (!c.can_show) {
      std::lock_guard lock(d.rt.view_mu);
      d.rt.status.screen_decode = ui::capture::Unsupported{"no decoder"};
    }
    log::Capture logs("info");
    on_network_event(d.rt, net::event::Message{"b", M{M::ExtendInvite{}}});
    EXPECT_TRUE(logs.contains(c.line)) << c.line;
    EXPECT_EQ(asks(d.to_b).size(), c.asks) << c.line;
  }
}

TEST(BeingAScreen, TheDriverThatComesBackIsAskedAgainAtMostEveryThirtySeconds) {
  Driver d(true);
  log::Capture logs("info");
  save_and_apply_settings(d.rt, [](Config& c) {
    c.screen_for = "b";
    c.resume_screen = true;
  });
  on_housekeeping_tick(d.rt);
  EXPECT_EQ(asks(d.to_b).size(), 1u);
  EXPECT_TRUE(logs.contains("Bee is back; being its screen again"));
  // The refusal ends the waiting ask, which leaves the 30 s pause as what holds the next one back.
  // At 29 s the tick sends nothing; one second later, at exactly 30 s, it asks.
  on_network_event(d.rt, net::event::Message{"b", M{M::ExtendRefused{"not now"}}});
  d.r.clock.advance(29s);
  on_housekeeping_tick(d.rt);
  EXPECT_TRUE(asks(d.to_b).empty());
  d.r.clock.advance(1s);
  on_housekeeping_tick(d.rt);
  EXPECT_EQ(asks(d.to_b).size(), 1u);

  // Without a window, or over a relayed link, nothing is asked.
  for (bool windowed : {false, true}) {
    // Each round takes away one condition: the first has a direct link and no window, the second a
    // window and a relayed link.
    Driver e(windowed, !windowed);
    save_and_apply_settings(e.rt, [](Config& c) {
      c.screen_for = "b";
      c.resume_screen = true;
    });
    on_housekeeping_tick(e.rt);
    EXPECT_TRUE(asks(e.to_b).empty()) << windowed;
  }
}

TEST(BeingAScreen, TheBareViewsDisplayStandsInForTheExtendedScreen) {
  Driver d;
  log::Capture logs("info");
  set_displays(d.rt, {display("DP-1", {0, 0, 2560, 1440}), display("HDMI-1", {2560, 0, 1920, 1080})});
  d.shown_extended("b", 1);
  apply_request(d.rt, ipc::req::SetViewMonitor{ipc::ViewRect{2600, 20, 1920, 1080}});
  EXPECT_FALSE(logs.contains("stands in")) << "not bare yet";
  apply_request(d.rt, ipc::req::SetViewBare{true});
  auto monitors = d.rt.local_device->read([](const DeviceInfo& x) { return x.monitors; });
  EXPECT_EQ(monitors[1].shows, (Shown{"b", 1}));
  EXPECT_FALSE(monitors[0].shows);
  {
    // The mark has to be in the engine's own list too, since the layout is worked out from there
    // and not from the published record.
    std::lock_guard lock(d.rt.engine_mu);
    EXPECT_EQ(d.rt.engine.local.monitors[1].shows, (Shown{"b", 1}));
  }
  EXPECT_TRUE(logs.contains("HDMI-1 is showing Bee's screen, and stands in for it in the layout"));

  apply_request(d.rt, ipc::req::SetViewBare{false});
  // The request has already cleared the mark. This extra refresh finds nothing changed and must
  // stay silent, which the equal first and last positions of the text prove.
  driven::refresh_driven_displays(d.rt);
  const std::string text = logs.text();
  const std::string gone = "no display here is showing another computer's screen now";
  EXPECT_NE(text.find(gone), std::string::npos);
  EXPECT_EQ(text.find(gone), text.rfind(gone)) << "told once";
}

// Records what the display is asked to do.
class DisplayPlatform final : public testing::StubPlatform {
 public:
  // Keeps every call in order, repeats included, so a second call with the same value would show
  // up as an extra entry.
  void keep_display_on(bool on) override {
    std::lock_guard lock(mu);
    asked.push_back(on);
  }
  std::vector<bool> display_asks() {
    std::lock_guard lock(mu);
    return asked;
  }

 private:
  std::mutex mu;
  std::vector<bool> asked;  // guarded by mu
};

TEST(BeingAScreen, TheDisplayStaysOnForAShownScreenWhileKeepAwakeIsOn) {
  auto p = std::make_shared<DisplayPlatform>();
  Config c;
  c.keep_awake = false;
  Rig r(p, c);
  auto& rt = *r.rt;
  WatchSession w;
  w.shown.peer = "b";
  w.shown.monitor = 1;
  w.shown.extended = true;
  w.shown.plan = video::MirrorPlan{};
  {
    std::lock_guard lock(rt.screens.watching_mu);
    rt.screens.watching = std::move(w);
  }
  log::Capture logs("info");
  driven::republish(rt);
  EXPECT_TRUE(p->display_asks().empty()) << "the switch is off";
  EXPECT_FALSE(logs.contains("the display on"));
  // Saving the setting is enough to turn the display hold on for a screen already being watched;
  // no new watch is needed.
  save_and_apply_settings(rt, [](Config& x) { x.keep_awake = true; });
  EXPECT_EQ(p->display_asks(), (std::vector<bool>{true}));
  EXPECT_EQ(logs.count("skerrivale::runtime::driven] keeping the display on while it shows a screen"), 1u);
  driven::republish(rt);
  EXPECT_EQ(p->display_asks(), (std::vector<bool>{true})) << "nothing changed";
  save_and_apply_settings(rt, [](Config& x) { x.keep_awake = false; });
  EXPECT_EQ(p->display_asks(), (std::vector<bool>{true, false}));
}

TEST(BeingAScreen, ADisplayOfAnotherSizeAsksAgainOnceItHasSettled) {
  Driver d;
  on_command(d.rt, command::SetDriver{"b"});
  ASSERT_EQ(asks(d.to_b).size(), 1u);
  {
    std::lock_guard lock(d.rt.screens.mirror_ask_mu);
    // Takes away the waiting ask by hand, and shown_extended then supplies the watch. An
    // ExtendReady would do both but would also send a mirror request.
    d.rt.screens.mirror_ask.reset();  // b made the screen
  }
  d.shown_extended("b", 2);
  set_displays(d.rt, {display("DP-1", {0, 0, 2560, 1440}), display("HDMI-1", {2560, 0, 1920, 1080})});
  apply_request(d.rt, ipc::req::SetViewMonitor{ipc::ViewRect{2600, 20, 1920, 1080}});
  on_housekeeping_tick(d.rt);
  EXPECT_TRUE(asks(d.to_b).empty()) << "the view's display settles for 1.5 s";
  // The tick before this saw the new display too early. Exactly 1.5 s is enough, and the ask then
  // carries 1920x1080 instead of the earlier 2560x1440.
  d.r.clock.advance(1500ms);
  on_housekeeping_tick(d.rt);
  EXPECT_EQ(asks(d.to_b), (std::vector<M::ExtendRequest>{{1920, 1080, 0, std::nullopt, std::nullopt}}));
  {
    std::lock_guard lock(d.rt.screens.mirror_ask_mu);
    d.rt.screens.mirror_ask.reset();
  }
  // The watch still runs and the display is the same, but 1920x1080 has been asked for already, so
  // a further tick sends nothing.
  on_housekeeping_tick(d.rt);
  EXPECT_TRUE(asks(d.to_b).empty()) << "once per new size";
}

std::vector<std::uint32_t> mirror_asks(kit::Receiver<M>& rx) {
  std::vector<std::uint32_t> out;
  for (auto& m : testing::drain(rx))
    if (auto* x = m.get<M::MirrorRequest>()) out.push_back(x->monitor);
  return out;
}

TEST(BeingAScreen, OnlyTheAskedComputersNewScreenIsWatched) {
  Driver d(true);
  DeviceInfo b = testing::peer("b", "Bee");
  b.mirroring = b.extending = true;
  // Added after the monitor b already has, so the made screen is at index 1. Messages count
  // screens from 0 and the log from 1, hence "screen 2" below.
  b.monitors.push_back(display("made", {1920, 0, 2560, 1440}));
  on_network_event(d.rt, net::event::Message{"b", M{M::DeviceInfo{b}}});
  ASSERT_EQ(driven::ask_for_screen(d.rt, "b"), std::nullopt);
  (void)testing::drain(d.to_b);
  // An ExtendReady counts only from the computer that was asked; c's must not start a watch.
  on_network_event(d.rt, net::event::Message{"c", M{M::ExtendReady{1}}});
  EXPECT_FALSE(snapshot_view(d.rt).watching);

  log::Capture logs("info");
  on_network_event(d.rt, net::event::Message{"b", M{M::ExtendReady{1}}});
  EXPECT_EQ(mirror_asks(d.to_b), std::vector<std::uint32_t>{1});
  EXPECT_TRUE(logs.contains("Bee made a new screen: screen 2"));
  const auto w = snapshot_view(d.rt).watching;
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->extended);
  // The answer is used once.
  on_network_event(d.rt, net::event::Message{"b", M{M::ExtendReady{1}}});
  EXPECT_TRUE(mirror_asks(d.to_b).empty());
}

// From the screen b made (its screen 1), to one of b's own screens: asked for once
// the made screen has left b's list, with the places after it closed up.
TEST(ShowAs, AnOwnScreenIsAskedForOnceTheMadeScreenHasLeftTheList) {
  const Monitor made = display("made", {1920, 0, 2560, 1440});
  struct Case {
    std::uint32_t shown;
    std::uint32_t asked;
  };
  // b lists m, made and side at 0, 1 and 2. With made gone, side moves from 2 to 1, so a choice of
  // 2 is asked for as 1, while 0 stays 0. A choice of 1 named the made screen itself, and screen 0
  // is asked for in its place.
  for (const Case c : {Case{2, 1}, Case{0, 0}, Case{1, 0}}) {
    Driver d(true);
    DeviceInfo b = testing::peer("b", "Bee");
    b.mirroring = b.extending = true;
    b.monitors = {display("m", {0, 0, 1920, 1080}), made, display("side", {4480, 0, 1920, 1080})};
    on_network_event(d.rt, net::event::Message{"b", M{M::DeviceInfo{b}}});
    d.shown_extended("b", 1);
    (void)testing::drain(d.to_b);

    apply_request(d.rt, ipc::req::ShowAs{"b", ipc::Mirror{c.shown}});
    // The stop goes out alone. A mirror request sent with it would use a number that changes as
    // soon as the made screen leaves.
    const auto ended = testing::drain(d.to_b);
    ASSERT_EQ(ended.size(), 1u) << c.shown;
    ASSERT_TRUE(ended[0].is<M::MirrorStop>()) << c.shown;
    EXPECT_EQ(ended[0].get<M::MirrorStop>()->reason, "Switched to another screen.");
    EXPECT_EQ(d.view().mirror_asked, "b");
    on_housekeeping_tick(d.rt);
    EXPECT_TRUE(mirror_asks(d.to_b).empty()) << "the made screen is still listed";

    b.monitors.erase(b.monitors.begin() + 1);
    // The shorter list itself sets off the waiting switch; no housekeeping tick is needed.
    on_network_event(d.rt, net::event::Message{"b", M{M::DeviceInfo{b}}});
    EXPECT_EQ(mirror_asks(d.to_b), std::vector<std::uint32_t>{c.asked}) << c.shown;
    EXPECT_EQ(d.view().mirror_asked, std::nullopt);
  }
}

TEST(ShowAs, AsANewScreenAsksOnceAndNotAgainWhileWaiting) {
  Driver d(true);
  apply_request(d.rt, ipc::req::ShowAs{"b", ipc::ExtendScreen{}});
  EXPECT_EQ(asks(d.to_b).size(), 1u);
  EXPECT_EQ(d.view().driver, "b");
  // Unlike SetDriver, choosing the same computer again here is no toggle: the role stays and no
  // second ask is sent.
  apply_request(d.rt, ipc::req::ShowAs{"b", ipc::ExtendScreen{}});
  EXPECT_TRUE(asks(d.to_b).empty());
  std::lock_guard lock(d.rt.config_mu);
  EXPECT_EQ(d.rt.config.screen_for, "b");
}

}  // namespace
}  // namespace sk::runtime
