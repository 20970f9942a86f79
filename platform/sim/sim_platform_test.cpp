#include "platform/sim/sim_platform.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/thread.h"

namespace sk::sim {
namespace {

SimMonitor monitor_at(std::int32_t x, std::optional<std::int64_t> dpi) {
  SimMonitor m;
  m.rect = {x, 0, 1000, 800};
  m.effective_dpi = dpi;
  return m;
}

TEST(SimPlatform, ScaleComesFromTheMonitorNearestTheCentre) {
  SimPlatform p;
  p.set_monitors({monitor_at(0, 120), monitor_at(1000, 47), monitor_at(2000, 961),
                  monitor_at(3000, std::nullopt)});
  const auto list = p.monitors();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(p.monitor_scale_at(list[0]), 125u);
  EXPECT_EQ(p.monitor_scale_at(list[1]), std::nullopt);
  EXPECT_EQ(p.monitor_scale_at(list[2]), std::nullopt);
  EXPECT_EQ(p.monitor_scale_at(list[3]), std::nullopt);
  Monitor off_to_the_left = list[0];
  off_to_the_left.rect.x = -5000;
  EXPECT_EQ(p.monitor_scale_at(off_to_the_left), 125u);
  p.set_monitors({});
  EXPECT_EQ(p.monitor_scale_at(list[0]), std::nullopt);
}

TEST(SimPlatform, MonitorListRules) {
  SimPlatform p;
  SimMonitor a = monitor_at(0, 96);
  a.name = "DP-1";
  a.primary = true;
  SimMonitor b = monitor_at(1000, 96);
  b.raw_dpi_x = b.raw_dpi_y = 127;
  p.set_monitors({a, b});
  const auto list = p.monitors();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "DP-1");
  EXPECT_TRUE(list[0].primary);
  EXPECT_EQ(list[0].size_mm, std::nullopt);  // raw 96 DPI means unknown
  EXPECT_EQ(list[0].scale, 1.0f);
  EXPECT_EQ(list[0].shows, std::nullopt);
  EXPECT_EQ(list[1].name, "Display 2");
  EXPECT_FALSE(list[1].primary);
  EXPECT_EQ(list[1].size_mm, (SizeMm{200, 160}));
  EXPECT_EQ(list[1].rect, (RawRect{1000, 0, 1000, 800}));
}

TEST(SimPlatform, SecondRegistrationsAreDropped) {
  SimPlatform p;
  std::vector<std::string> calls;
  p.set_system_event_callback([&](std::uint8_t k) { calls.push_back("first " + std::to_string(k)); });
  p.set_system_event_callback([&](std::uint8_t k) { calls.push_back("second " + std::to_string(k)); });
  p.set_display_change_callback([&] { calls.push_back("display first"); });
  p.set_display_change_callback([&] { calls.push_back("display second"); });
  ASSERT_TRUE(p.start_input_hooks([](const CapturedInput&) { return InputAnswer::Pass; }).ok());
  p.raise_system_event(kSystemResumed);
  p.raise_display_change();
  p.raise_system_event(kSystemDesktopSwitched);
  p.drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "display first", "first 2"}));
}

TEST(SimPlatform, HooksStartOncePerObjectAndOncePerSlot) {
  auto slots = std::make_shared<platform::CallbackSlots>();
  SimPlatform p(SimOptions{slots});
  EXPECT_EQ(p.service_link_state(), 255);
  EXPECT_FALSE(p.input_hooks_running());

  std::string seen_on;
  int first = 0, second = 0;
  ASSERT_TRUE(p.start_input_hooks([&](const CapturedInput&) {
                 seen_on = current_thread_name();
                 ++first;
                 return InputAnswer::Swallow;
               }).ok());
  const auto again = p.start_input_hooks([&](const CapturedInput&) {
    ++second;
    return InputAnswer::Pass;
  });
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(p.feed({CapturedInput::Button{MouseButton::Left, true}}), InputAnswer::Swallow);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(seen_on, "skerrivale-hooks");
  EXPECT_TRUE(p.input_hooks_running());

  SimPlatform other(SimOptions{slots});
  const auto refused = other.start_input_hooks([](const CapturedInput&) { return InputAnswer::Pass; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "capture already started");
  EXPECT_EQ(other.feed({CapturedInput::Wheel{0, 1}}), InputAnswer::Pass);
}

TEST(SimPlatform, AnswersDecideWhatReachesApplications) {
  SimPlatform p;
  ASSERT_TRUE(p.start_input_hooks([](const CapturedInput& in) {
                 if (const auto* k = std::get_if<CapturedInput::Key>(&in.event))
                   return k->code == Key::F12 ? InputAnswer::SwallowAndMask : InputAnswer::Pass;
                 return InputAnswer::Swallow;
               }).ok());
  const CapturedInput keep{CapturedInput::Key{Key::KeyA, true, "a"}};
  const CapturedInput motion{CapturedInput::Motion{10, 20, 1, 2}};
  p.feed(keep);
  p.feed({CapturedInput::Key{Key::F12, true, std::nullopt}});
  p.feed({CapturedInput::Button{MouseButton::Right, true}});
  p.feed(motion);  // the answer to motion is ignored
  EXPECT_EQ(p.delivered(), (std::vector<CapturedInput>{keep, motion}));
  EXPECT_EQ(p.cursor_position(), (CursorPoint{10, 20}));

  p.set_pointer_away(true);
  p.feed({CapturedInput::Motion{30, 40, 20, 20}});
  EXPECT_EQ(p.cursor_position(), (CursorPoint{10, 20}));
  p.set_pointer_away(false);
  p.set_pointer_frozen(true);
  p.feed({CapturedInput::Motion{30, 40, 20, 20}});
  EXPECT_EQ(p.cursor_position(), (CursorPoint{10, 20}));
}

TEST(SimPlatform, CursorHidesOnlyWhileAwayAndAllowed) {
  SimPlatform p;
  p.set_pointer_away(true);
  EXPECT_TRUE(p.cursor_hidden());
  p.set_hide_cursor(false);
  EXPECT_FALSE(p.cursor_hidden());
  p.set_hide_cursor(true);
  EXPECT_TRUE(p.cursor_hidden());
  p.set_pointer_away(false);
  EXPECT_FALSE(p.cursor_hidden());
}

TEST(SimPlatform, WarpRoundsAndSaturates) {
  SimPlatform p;
  EXPECT_EQ(p.cursor_position(), std::nullopt);
  const struct {
    double x, y;
    CursorPoint at;
  } cases[] = {
      {1.5, -1.5, {2, -2}},
      {std::nan(""), 3.2, {0, 3}},
      {1e12, -1e12, {2147483647, -2147483648.0}},
  };
  for (const auto& c : cases) {
    p.warp_cursor(c.x, c.y);
    EXPECT_EQ(p.cursor_position(), c.at);
    EXPECT_EQ(p.last_warp(), c.at);
  }
}

TEST(SimPlatform, InjectRecordsEverythingAndMovesTheCursor) {
  SimPlatform p;
  const std::vector<InjectEvent> events = {
      {InjectEvent::MouseMove{100, 50}},
      {InjectEvent::MouseRelMove{-10, 5}},
      {InjectEvent::MouseMove{std::nan(""), 1}},
      {InjectEvent::MouseRelMove{std::numeric_limits<double>::infinity(), 0}},
      {InjectEvent::Key{Key::KeyA, true, "a"}},
      {InjectEvent::ReleaseAll{}},
  };
  for (const auto& e : events) p.inject(e);
  const auto seen = p.injected();
  ASSERT_EQ(seen.size(), events.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].event.index(), events[i].event.index());
  EXPECT_EQ(seen.back(), events.back());
  EXPECT_EQ(p.cursor_position(), (CursorPoint{90, 55}));
}

TEST(SimPlatform, EmptyAnswersOfMissingFacilities) {
  SimPlatform p;
  p.set_lock_keys({true, false});
  EXPECT_EQ(p.lock_key_state(), (LockState{true, false}));
  EXPECT_EQ(p.os(), Os::Linux);
  EXPECT_EQ(p.service_status(), ServiceState::NoService);
  EXPECT_EQ(p.power_status(), (PowerStatus{0, 2}));
  EXPECT_FALSE(p.is_elevated());
  EXPECT_FALSE(p.has_display_driver());
  EXPECT_EQ(p.front_app_id(), std::nullopt);
  EXPECT_TRUE(p.window_list().windows.empty());
  EXPECT_EQ(p.cable_transport(), nullptr);
  EXPECT_EQ(p.bluetooth(), p.bluetooth());
  {
    auto [tx, rx] = kit::Channel<net::Discovered>::bounded(1);
    auto started = p.bluetooth()->start(net::BluetoothOffer{"id", "name", {}}, std::move(tx));
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().to_string(), "Bluetooth is not available on this computer.");
    EXPECT_EQ(p.bluetooth()->status().state, BeaconStatus::State::Unavailable);
  }
  const auto decoder = p.choose_decoder(1920, 1080, "av1");
  ASSERT_FALSE(decoder.ok());
  EXPECT_EQ(decoder.error().message(), "this computer cannot show a screen sent as av1");
  EXPECT_TRUE(is_declined(declined_error()));
  EXPECT_FALSE(is_declined(Error("the prompt for administrator rights")));
}

// A simulated computer has a display driver to install until it is set to have none.
TEST(SimPlatform, CanInstallADisplayDriverAsSet) {
  SimPlatform p;
  EXPECT_TRUE(p.can_install_display_driver());
  p.set_can_install_display_driver(false);
  EXPECT_FALSE(p.can_install_display_driver());
}

// A simulated computer elevates as it was told to answer until it is set to have no administrator
// rights to give; from then on every start is still recorded and fails as the base's would.
TEST(SimPlatform, SetToCannotElevateEveryStartFailsWhateverItWasToAnswer) {
  SimPlatform p;
  EXPECT_TRUE(p.can_elevate());
  EXPECT_TRUE(p.run_elevated({"a"}).ok());
  p.set_can_elevate(false);
  EXPECT_FALSE(p.can_elevate());
  EXPECT_FALSE(p.is_elevated());
  auto r = p.run_elevated({"b"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "this computer cannot start programs with administrator rights");
  EXPECT_FALSE(is_declined(r.error()));
  EXPECT_EQ(p.elevated_starts(), (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
}

std::string temp_path(const char* name) {
  return ::testing::TempDir() + name + std::to_string(getpid());
}

TEST(SimPlatform, ScriptedInputGoesThroughTheHooksThread) {
  const std::string script = temp_path("sim-input-");
  std::ofstream(script) << R"({"Motion":{"x":5.0,"y":6.0,"dx":1.0,"dy":0.0}})" "\n"
                        << "not json\n\n"
                        << R"({"Key":{"code":"KeyQ","down":true,"text":"q"}})" "\n"
                        << R"({"Button":["Left",false]})" "\n";
  SimOptions options;
  options.input_script = script;
  SimPlatform p(options);
  std::vector<CapturedInput> seen;
  std::vector<std::string> threads;
  ASSERT_TRUE(p.start_input_hooks([&](const CapturedInput& in) {
                 seen.push_back(in);
                 threads.push_back(current_thread_name());
                 return InputAnswer::Pass;
               }).ok());
  p.drain();
  EXPECT_EQ(seen, (std::vector<CapturedInput>{
                      {CapturedInput::Motion{5, 6, 1, 0}},
                      {CapturedInput::Key{Key::KeyQ, true, "q"}},
                      {CapturedInput::Button{MouseButton::Left, false}},
                  }));
  EXPECT_EQ(threads, std::vector<std::string>(3, "skerrivale-hooks"));
  EXPECT_EQ(p.cursor_position(), (CursorPoint{5, 6}));
  std::remove(script.c_str());
}

TEST(SimPlatform, InjectedEventsAreAppendedAsJsonLines) {
  const std::string log = temp_path("sim-injected-");
  std::remove(log.c_str());
  SimOptions options;
  options.injected_log = log;
  SimPlatform p(options);
  p.inject({InjectEvent::Key{Key::KeyA, true, "a"}});
  p.inject({InjectEvent::SyncLocks{{true, std::nullopt}}});
  p.inject({InjectEvent::ReleaseAll{}});
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  EXPECT_EQ(text.str(),
            "{\"Key\":{\"code\":\"KeyA\",\"down\":true,\"text\":\"a\"}}\n"
            "{\"SyncLocks\":{\"caps\":true}}\n"
            "\"ReleaseAll\"\n");
  std::remove(log.c_str());
}

}  // namespace
}  // namespace sk::sim
