#include <gtest/gtest.h>

#include "app/runtime/features.h"
#include "app/runtime/runtime.h"
#include "app/runtime/testing.h"
#include "core/base/log.h"

namespace sk::runtime {
namespace {

using namespace std::chrono_literals;
using testing::connected;
using testing::drain;
using testing::peer;
using testing::RecordingPlatform;
using testing::Rig;
using testing::session_for;
using M = protocol::Message;
using protocol::DeskKind;

void driven_by(Runtime& rt, std::optional<std::string> id) {
  std::lock_guard lock(rt.engine_mu);
  rt.engine.controlled_by = std::move(id);
}

std::vector<DeskKind> desks(kit::Receiver<M>& rx) {
  std::vector<DeskKind> out;
  for (auto& m : drain(rx))
    if (auto* d = m.get<M::Desk>()) out.push_back(d->showing);
  return out;
}

std::vector<bool> terminals(kit::Receiver<M>& rx) {
  std::vector<bool> out;
  for (auto& m : drain(rx))
    if (auto* t = m.get<M::TerminalInFront>()) out.push_back(t->value);
  return out;
}

struct DeskRig {
  std::shared_ptr<RecordingPlatform> p = std::make_shared<RecordingPlatform>();
  Rig r{p};
  Runtime& rt = *r.rt;
  kit::Receiver<M> a = session_for(rt, "a");
  kit::Receiver<M> b = session_for(rt, "b");
  void tick(std::uint8_t desk, std::optional<std::string> driver) {
    p->desk = desk;
    driven_by(rt, std::move(driver));
    report_desk(rt);
  }
};

using V = std::vector<DeskKind>;

TEST(Desk, TheDriverHearsOfASecureDeskWhileItLasts) {
  DeskRig d;
  d.tick(kDeskLockScreen, "a");
  d.tick(kDeskLockScreen, "a");
  EXPECT_EQ(desks(d.a), V{DeskKind::lock_screen}) << "told once";
  d.tick(kDeskPrompt, "a");
  EXPECT_EQ(desks(d.a), V{DeskKind::prompt});
  // Another computer takes over while the desk is still in front.
  d.tick(kDeskLockScreen, "b");
  EXPECT_EQ(desks(d.a), V{DeskKind::desktop});
  EXPECT_EQ(desks(d.b), V{DeskKind::lock_screen});
  d.tick(kDeskDesktop, "b");
  EXPECT_EQ(desks(d.b), V{DeskKind::desktop});
  d.tick(kDeskDesktop, "b");
  EXPECT_EQ(desks(d.b), V{});
}

TEST(Desk, TheDesktopBackAsAnotherTakesOverTellsOnlyTheFirst) {
  DeskRig d;
  d.tick(kDeskLockScreen, "a");
  (void)desks(d.a);
  d.tick(kDeskUnknown, "b");  // no service link counts as the desktop
  EXPECT_EQ(desks(d.a), V{DeskKind::desktop});
  EXPECT_EQ(desks(d.b), V{});
}

TEST(Desk, WhoTypedAtTheLockScreenIsToldOnceTheDesktopIsBack) {
  log::Capture logs("skerrivale::runtime=info");
  DeskRig d;
  auto typed_by = [&](const char* id) {
    driven_by(d.rt, id);
    note_lock_screen_typist(d.rt);
  };
  typed_by("Early");  // not locked yet: not taken
  d.tick(kDeskLockScreen, std::nullopt);
  for (const char* n : {"Ash", "Birch", "Ash", "Cedar"}) typed_by(n);
  d.tick(kDeskLockScreen, std::nullopt);
  EXPECT_TRUE(d.p->notices().empty());
  d.tick(kDeskUnknown, std::nullopt);
  const std::string text = "While this PC was locked, Ash, Birch and Cedar typed at its lock screen";
  ASSERT_EQ(d.p->notices().size(), 1u);
  EXPECT_EQ(d.p->notices()[0], std::make_pair(std::string("skerrivale-lock-screen"), text));
  EXPECT_EQ(d.p->events(), std::vector<std::string>{text + "."});
  EXPECT_TRUE(logs.contains(text));
  EXPECT_EQ(snapshot_view(d.rt).desk_note, text);

  // Nothing more to tell; the note goes after 600 s.
  d.r.clock.advance(599s);
  d.tick(kDeskDesktop, std::nullopt);
  EXPECT_EQ(d.p->notices().size(), 1u);
  EXPECT_EQ(snapshot_view(d.rt).desk_note, text);
  d.r.clock.advance(1s);
  d.tick(kDeskDesktop, std::nullopt);
  EXPECT_FALSE(snapshot_view(d.rt).desk_note.has_value());
}

TEST(Desk, TheDriverLearnsWhetherATerminalIsInFront) {
  log::Capture logs("skerrivale::runtime=info");
  Config c;
  c.terminal_apps = {"org.Example.Shell"};
  Rig r(nullptr, c);
  Runtime& rt = *r.rt;
  auto a = session_for(rt, "a");
  auto b = session_for(rt, "b");
  using B = std::vector<bool>;

  key_rules_for_front_app(rt, "com.apple.Terminal");
  EXPECT_EQ(terminals(a), B{}) << "nobody drives: nothing is sent";
  EXPECT_EQ(snapshot_view(rt).last_front_app, "com.apple.Terminal");

  driven_by(rt, "a");
  key_rules_for_front_app(rt, "com.apple.Terminal");
  key_rules_for_front_app(rt, "com.apple.Terminal");
  EXPECT_EQ(terminals(a), B{true}) << "told once";
  EXPECT_TRUE(logs.contains("com.apple.Terminal is a terminal; the Control key stays Control"));

  driven_by(rt, "b");
  key_rules_for_front_app(rt, "com.apple.Terminal");
  EXPECT_EQ(terminals(b), B{true}) << "a new driver is told";

  key_rules_for_front_app(rt, "ORG.EXAMPLE.SHELL");
  EXPECT_EQ(terminals(b), B{}) << "the settings' list ignores letter case";
  key_rules_for_front_app(rt, "com.apple.loginwindow");
  EXPECT_TRUE(rt.login_window_in_front.load());
  EXPECT_EQ(terminals(b), B{false});
  // This program's own window is not recorded, but the report still counts.
  key_rules_for_front_app(rt, "App.Skerrivale.Desktop");
  EXPECT_EQ(snapshot_view(rt).last_front_app, "com.apple.loginwindow");
  EXPECT_EQ(terminals(b), B{});

  // Nobody drives for a moment: the next driver is told again though nothing changed.
  driven_by(rt, std::nullopt);
  key_rules_for_front_app(rt, std::nullopt);
  driven_by(rt, "b");
  key_rules_for_front_app(rt, std::nullopt);
  EXPECT_EQ(terminals(b), B{false});
  EXPECT_FALSE(rt.login_window_in_front.load());
  EXPECT_TRUE(logs.contains("no app in front; Ctrl follows the Cmd/Ctrl swap"));
  EXPECT_EQ(snapshot_view(rt).last_front_app, "com.apple.loginwindow") << "no identifier keeps the last one";
}

TEST(Desk, ANewSessionInPlaceOfALiveOneIsToldItsReportsAgain) {
  Rig r;
  Runtime& rt = *r.rt;
  testing::trust(rt, "a", "Ash");
  on_network_event(rt, connected(peer("a", "Ash"), 1));
  auto rx = session_for(rt, "a");
  {
    std::lock_guard lock(rt.desk_report_mu);
    rt.desk_report = DeskReport{"a", DeskKind::prompt};
  }
  {
    std::lock_guard lock(rt.features.keyboard_mu);
    rt.features.keyboard_note = std::make_pair(std::string("a"), std::optional<std::string>("Vault"));
  }
  {
    std::lock_guard lock(rt.terminal_report_mu);
    rt.terminal_report = TerminalReport{"a", true};
  }
  on_network_event(rt, connected(peer("a", "Ash"), 2));
  auto sent = drain(rx);
  EXPECT_TRUE(std::find(sent.begin(), sent.end(), M{M::SecureInput{"Vault"}}) != sent.end());
  EXPECT_TRUE(std::find(sent.begin(), sent.end(), M{M::Desk{DeskKind::prompt}}) != sent.end());
  {
    std::lock_guard lock(rt.terminal_report_mu);
    EXPECT_FALSE(rt.terminal_report.driver.has_value()) << "cleared, so the next check tells it again";
  }

  // Gone: the records forget the computer; the desk it was told stays.
  on_network_event(rt, net::event::Disconnected{"a", "gone", net::EndedAs::Lost, 2});
  {
    std::lock_guard lock(rt.desk_report_mu);
    EXPECT_FALSE(rt.desk_report.driver.has_value());
    EXPECT_EQ(rt.desk_report.desk, DeskKind::prompt);
  }
  std::lock_guard lock(rt.features.keyboard_mu);
  EXPECT_FALSE(rt.features.keyboard_note.has_value());
}

TEST(Desk, AFirstConnectionIsToldNothingAgain) {
  Rig r;
  Runtime& rt = *r.rt;
  auto rx = session_for(rt, "a");
  {
    std::lock_guard lock(rt.desk_report_mu);
    rt.desk_report = DeskReport{"a", DeskKind::lock_screen};
  }
  on_network_event(rt, connected(peer("a", "Ash"), 1));
  for (auto& m : drain(rx)) EXPECT_FALSE(m.is<M::Desk>());
}

int device_infos(kit::Receiver<M>& rx) {
  int n = 0;
  for (auto& m : drain(rx)) n += m.is<M::DeviceInfo>();
  return n;
}

TEST(TakesScreen, FollowsTheAttachedWindowsWithoutAWindowOfItsOwn) {
  Rig r;
  Runtime& rt = *r.rt;
  {
    std::lock_guard lock(rt.view_mu);
    rt.status.screen_decode = ui::capture::Ready{};
  }
  auto rx = session_for(rt, "a");
  auto takes = [&] { return rt.local_device->read([](const DeviceInfo& d) { return d.takes_screen; }); };
  for (int i = 0; i < 2; ++i) {
    rt.pipe_windows.fetch_add(1);
    update_takes_screen(rt);
  }
  EXPECT_TRUE(takes());
  EXPECT_EQ(device_infos(rx), 1);
  update_takes_screen(rt);
  EXPECT_EQ(device_infos(rx), 0) << "nothing changed, nothing sent";
  drop_watch_guard(rt);
  EXPECT_TRUE(takes());
  EXPECT_EQ(device_infos(rx), 0);
  drop_watch_guard(rt);
  EXPECT_FALSE(takes());
  EXPECT_EQ(device_infos(rx), 1);
  std::lock_guard lock(rt.engine_mu);
  EXPECT_FALSE(rt.engine.local.takes_screen);
}

TEST(TakesScreen, AWindowOfItsOwnOrNoDecoderDecides) {
  for (bool decoder : {true, false}) {
    Rig r(nullptr, {}, true);
    Runtime& rt = *r.rt;
    {
      std::lock_guard lock(rt.view_mu);
      if (decoder) rt.status.screen_decode = ui::capture::Ready{};
      else rt.status.screen_decode = ui::capture::Unsupported{"no decoder"};
    }
    update_takes_screen(rt);
    rt.pipe_windows.fetch_add(1);
    update_takes_screen(rt);
    drop_watch_guard(rt);
    EXPECT_EQ(rt.local_device->read([](const DeviceInfo& d) { return d.takes_screen; }), decoder);
  }
}

}  // namespace
}  // namespace sk::runtime
