// Computers connecting and going, this computer's screens changing, and the
// messages from peers, bad ones included.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/test_support.h"

namespace sk::engine {
namespace {

using namespace test;
using E = EngineEvent;
using M = protocol::Message;

M key_msg(Key k, bool down) { return M::Key{k, down, std::nullopt}; }
E injected(InjectEvent::MouseMove m) { return E::Inject{InjectEvent{m}}; }
const E kReleaseAll = E::Inject{InjectEvent{InjectEvent::ReleaseAll{}}};

struct PeerRig : Rig {
  explicit PeerRig(Os peer_os = Os::Windows)
      : Rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}),
            layout_of({{"me", {0, 0}}, {"r", {1920, 0}}, {"t", {-1920, 0}}})) {
    set_peer_device(s, device("r", "Right", peer_os, {mon(0, 0, 1920, 1080, true)}));
    set_peer_device(s, device("t", "Third", Os::Windows, {mon(0, 0, 1920, 1080, true)}));
    place(1000, 500);
  }
  Events from(const std::string& id, M m) { return on_peer_message(s, id, std::move(m)); }
};

TEST(Peers, WindowsToMacSendsTheWordMove) {
  PeerRig rig(Os::MacOs);
  go_to_computer(rig.s, "r", std::nullopt);
  rig.press(Key::ControlLeft);
  EXPECT_EQ(sent_to(rig.press(Key::ArrowLeft).events, "r"),
            (std::vector<M>{key_msg(Key::AltLeft, true), key_msg(Key::ControlLeft, false), key_msg(Key::ArrowLeft, true)}));
  // Tapping Meta alone asks the Mac to show its applications.
  PeerRig tap(Os::MacOs);
  go_to_computer(tap.s, "r", std::nullopt);
  tap.press(Key::MetaLeft);
  EXPECT_EQ(sent_to(tap.release(Key::MetaLeft).events, "r"),
            (std::vector<M>{key_msg(Key::MetaLeft, false), M::ShowApps{}}));
}

TEST(Peers, WheelConversion) {
  PeerRig rig(Os::MacOs);
  EXPECT_EQ(peer_wheel(rig.s, "r", 0, -1), (std::pair<float, float>{0, -1}));
  rig.s.settings.swap_scroll_direction = true;
  EXPECT_EQ(peer_wheel(rig.s, "r", 0, -1), (std::pair<float, float>{-0.0f, 1}));
  rig.s.settings.scroll_invert_y = true;
  EXPECT_EQ(peer_wheel(rig.s, "r", 0, -1).second, -1);
  EXPECT_EQ(peer_wheel(rig.s, "t", 0, -1).second, 1);  // no swap between two PCs
}

TEST(Peers, AReconnectWhileThePointerIsOnItResumesTheDrive) {
  PeerRig rig;
  go_to_computer(rig.s, "r", Point{100, 200});
  rig.press(Key::ShiftLeft);
  rig.press(Key::KeyA);
  rig.step(button(MouseButton::Right, true));
  peer_gone(rig.s, "r");
  EXPECT_TRUE(rig.s.mode.is_local());
  go_to_computer(rig.s, "t", Point{5, 5});
  // The pointer is elsewhere: a connecting computer is told to let go.
  Events back = set_peer_device(rig.s, device("r", "Right", Os::Windows, {mon(0, 0, 1920, 1080, true)}));
  EXPECT_EQ(sent_to(back, "r"), (std::vector<M>{M::Layout{rig.s.layout}, M::Leave{}}));

  // Reconnecting while the pointer is on it: layout, Enter at the same spot, held modifiers and buttons.
  PeerRig again;
  go_to_computer(again.s, "r", Point{100, 200});
  again.press(Key::ShiftLeft);
  again.press(Key::KeyA);
  again.step(button(MouseButton::Right, true));
  DeviceInfo r = again.s.peers.at("r");
  r.shape = 3;
  Events ev = set_peer_device(again.s, r);
  EXPECT_EQ(sent_to(ev, "r"), (std::vector<M>{M::Layout{again.s.layout}, M::Enter{100, 200, std::nullopt, 3},
                                               key_msg(Key::ShiftLeft, true), M::MouseButton{MouseButton::Right, true}}));
  // Without own monitors the pointer comes home.
  r.monitors.clear();
  set_peer_device(again.s, r);
  EXPECT_TRUE(again.s.mode.is_local());
}

TEST(Peers, TheDriverGoingReleasesEverything) {
  PeerRig rig;
  rig.from("r", M::Enter{10, 10, std::nullopt, 0});
  Events ev = peer_gone(rig.s, "r");
  EXPECT_EQ(ev, (Events{kReleaseAll, E::ViewChanged{}}));
  EXPECT_FALSE(rig.s.controlled_by);
  EXPECT_EQ(rig.s.pointer_holder, "me");
}

TEST(Peers, ForgetAndReplaceId) {
  PeerRig rig;
  EXPECT_EQ(forget_peer(rig.s, "r"), Events{});  // still connected
  peer_gone(rig.s, "r");
  Events ev = forget_peer(rig.s, "r");
  EXPECT_EQ(ev.size(), 3u);
  EXPECT_FALSE(rig.s.layout.positions.count("r"));
  // A later layout does not bring it back while it is not connected.
  Layout incoming = rig.s.layout;
  incoming.updated_at += 10;
  incoming.positions["r"] = {5000, 0};
  merge_positions(rig.s, incoming);
  EXPECT_FALSE(rig.s.layout.positions.count("r"));

  peer_gone(rig.s, "t");
  EXPECT_EQ(replace_peer_id(rig.s, "t", "me"), Events{});  // new id already placed
  EXPECT_EQ(replace_peer_id(rig.s, "t", "t2"), (Events{E::SaveLayout{}, E::ViewChanged{}}));
  EXPECT_EQ(rig.s.layout.positions.at("t2"), (RawOffset{-1920, 0}));
  EXPECT_EQ(rig.s.known.at("t2").id, "t2");
}

TEST(Peers, ThisComputersScreensRenumbered) {
  PeerRig rig;
  std::vector<Monitor> same = rig.s.local.monitors;
  EXPECT_EQ(set_local_screens(rig.s, same), Events{});
  // Another primary: both screens move by (+1920, 0) in this computer's own coordinates.
  rig.s.local.monitors = {mon(0, 0, 1920, 1080, true, "A"), mon(-1920, 0, 1920, 1080, false, "B")};
  std::uint64_t shape = rig.s.local.shape;
  log::Capture logs("info");
  Events ev = set_local_screens(rig.s, {mon(1920, 0, 1920, 1080, false, "A"), mon(0, 0, 1920, 1080, true, "B")});
  EXPECT_TRUE(logs.contains("this computer's screens moved by (1920, 0) in its own coordinates"));
  EXPECT_EQ(rig.s.local.shape, shape + 1);
  EXPECT_EQ(rig.s.layout.positions.at("me"), (RawOffset{-1920, 0}));
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], E{E::ToAll{M::DeviceInfo{rig.s.local}}});
  EXPECT_EQ(ev[1], E{E::ToAll{M::Layout{rig.s.layout}}});
  EXPECT_TRUE(rig.s.stale_delta);
}

TEST(Messages, OnlyTheDriverIsInjected) {
  PeerRig rig;
  EXPECT_EQ(rig.from("r", key_msg(Key::KeyA, true)), Events{});
  rig.from("r", M::Enter{10, 20, LockKeys{true, std::nullopt}, 0});
  EXPECT_EQ(rig.s.controlled_by, "r");
  EXPECT_EQ(rig.from("r", key_msg(Key::KeyA, true)),
            (Events{E::Inject{InjectEvent{InjectEvent::Key{Key::KeyA, true, std::nullopt}}}}));
  EXPECT_EQ(rig.from("t", key_msg(Key::KeyA, true)), Events{});
  EXPECT_EQ(rig.from("t", M::Leave{}), Events{});
  // A second driver: what the first held is released first.
  Events second = rig.from("t", M::Enter{1, 2, std::nullopt, 0});
  EXPECT_EQ(second.front(), kReleaseAll);
  EXPECT_EQ(rig.s.controlled_by, "t");
  Events left = rig.from("t", M::Leave{});
  EXPECT_EQ(left, (Events{kReleaseAll, E::OfferClipboard{"t"}, E::ViewChanged{}}));
  EXPECT_EQ(rig.s.pointer_holder, "t");
}

TEST(Messages, EnterWhileDrivingBringsThePointerHomeFirst) {
  PeerRig rig;
  go_to_computer(rig.s, "r", std::nullopt);
  Events ev = rig.from("t", M::Enter{5, 5, std::nullopt, 0});
  EXPECT_EQ(sent_to(ev, "r"), (std::vector<M>{M::Leave{}}));
  EXPECT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(rig.s.controlled_by, "t");
  // While driven, PointerAt does not move the holder.
  rig.from("r", M::PointerAt{"r"});
  EXPECT_EQ(rig.s.pointer_holder, "me");
}

TEST(Messages, ShapesAndBadCoordinates) {
  PeerRig rig;
  rig.s.local.shape = 4;
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  rig.from("r", M::Enter{nan, 5, std::nullopt, 0});
  struct Case {
    M message;
    Events want;
  } cases[] = {
      {M::MouseMove{10, 20, 0, 0}, {injected({10, 20})}},
      {M::MouseMove{10, 20, 0, 4}, {injected({10, 20})}},
      {M::MouseMove{10, 20, 0, 3}, {}},  // meant for an older arrangement
      {M::MouseMove{nan, 20, 0, 0}, {}},
      {M::MouseMove{inf, -inf, 0, 0}, {}},
      {M::MouseMove{1e300, -1e300, 0, 0}, {injected({1919, 0})}},  // far outside: kept on the screens
      {M::MouseRelMove{nan, 1, 0}, {}},
      {M::MouseWheel{std::numeric_limits<float>::infinity(), 0}, {}},
      {M::MouseButton{MouseButton::Unknown, true}, {}},
      {M::Key{Key::Unknown, true, std::nullopt}, {}},
  };
  for (auto& c : cases) EXPECT_EQ(rig.from("r", c.message), c.want) << c.message.name();
  EXPECT_EQ(rig.from("r", M::Enter{1e9, 1e9, std::nullopt, 0}).at(1), injected({1919, 1079}));
}

TEST(Messages, DeviceRecords) {
  PeerRig rig;
  DeviceInfo forged = device("t", "Hacked", Os::Windows, {});
  EXPECT_EQ(rig.from("r", M::DeviceInfo{forged}), Events{});
  EXPECT_EQ(rig.s.peers.at("t").name, "Third");

  // The driven computer's screens shift by (-1280, 0): the pointer stays on the same spot.
  go_to_computer(rig.s, "r", Point{300, 400});
  DeviceInfo r = rig.s.peers.at("r");
  r.monitors[0].rect.x -= 1280;
  r.shape = 7;
  Events ev = rig.from("r", M::DeviceInfo{r});
  EXPECT_EQ(sent_to(ev, "r"), (std::vector<M>{M::MouseMove{300 - 1280, 400, 0, 7}}));
  EXPECT_EQ(rig.s.mode.pos, (Point{1920 - 1280 + 300, 400}));  // its screen moved in the layout, the spot did not
}

// Two computers that have just paired, each placing the other. Birch's record came
// without its screens at first, so Alder places it only when they follow, after
// Birch placed Alder; whatever order the layouts then arrive in, both end with one
// arrangement.
TEST(Messages, AComputerPlacedWhenItsScreensArriveIsPlacedForItsPeersToo) {
  const Layout alone_a = layout_of({{"a", {0, 0}}}), alone_b = layout_of({{"b", {0, 0}}});
  Rig a(device("a", "Alder", Os::Linux, {mon(0, 0, 1920, 1080, true)}), alone_a);
  Rig b(device("b", "Birch", Os::Linux, {mon(0, 0, 1920, 1080, true)}), alone_b);
  auto layouts_in = [](const Events& ev, const std::string& to) {
    std::vector<M> out;
    for (const auto& e : ev) {
      const M* m = nullptr;
      if (auto* t = e.get<E::ToComputer>(); t && t->id == to) m = &t->message;
      if (auto* all = e.get<E::ToAll>()) m = &all->message;
      if (m && m->is<M::Layout>()) out.push_back(*m);
    }
    return out;
  };
  const std::uint64_t t0 = 1'800'000'000'000ULL;
  a.clock.set_system_ms(t0);
  b.clock.set_system_ms(t0);
  std::vector<M> to_b = layouts_in(set_peer_device(a.s, device("b", "Birch", Os::Linux, {})), "b");
  b.clock.set_system_ms(t0 + 10);
  std::vector<M> to_a =
      layouts_in(set_peer_device(b.s, device("a", "Alder", Os::Linux, {mon(0, 0, 1920, 1080, true)})), "a");
  a.clock.set_system_ms(t0 + 20);
  Events later = on_peer_message(a.s, "b", M::DeviceInfo{device("b", "Birch", Os::Linux, {mon(0, 0, 1920, 1080, true)})});
  ASSERT_TRUE(a.s.layout.positions.count("b"));
  for (const M& m : layouts_in(later, "b")) to_b.push_back(m);
  // A record that changes nothing about the place says nothing about it.
  EXPECT_TRUE(layouts_in(on_peer_message(a.s, "b", M::DeviceInfo{a.s.peers.at("b")}), "b").empty());
  for (const M& m : to_a) on_peer_message(a.s, "b", m);
  for (const M& m : to_b) on_peer_message(b.s, "a", m);
  EXPECT_EQ(a.s.layout.positions, b.s.layout.positions);
  EXPECT_EQ(std::abs(a.s.layout.positions.at("b").x - a.s.layout.positions.at("a").x), 1920) << "side by side";
}

// A computer on its first start pairs with one of a group whose screens were arranged
// yesterday, and each places the other as they connect, the newcomer a moment later.
// The newcomer's arrangement of one other computer must not undo the group's: both end
// with the group's, the newcomer beside it, and no two screens on one spot.
TEST(Messages, ANewcomersFirstLayoutGivesWayToTheGroups) {
  const std::uint64_t t0 = 1'800'000'000'000ULL;
  Layout arranged = layout_of({{"a", {0, 0}}, {"b", {1920, 0}}});
  arranged.updated_at = t0 - 86'400'000;
  Rig birch(device("b", "Birch", Os::Linux, {mon(0, 0, 1920, 1080, true)}), arranged);
  Rig cedar(device("c", "Cedar", Os::Linux, {mon(0, 0, 1920, 1080, true)}), Layout{});
  set_peer_device(birch.s, device("a", "Alder", Os::Linux, {mon(0, 0, 1920, 1080, true)}));
  birch.clock.set_system_ms(t0);
  Events from_b = set_peer_device(birch.s, device("c", "Cedar", Os::Linux, {mon(0, 0, 1920, 1080, true)}));
  cedar.clock.set_system_ms(t0 + 10);
  Events from_c = set_peer_device(cedar.s, device("b", "Birch", Os::Linux, {mon(0, 0, 1920, 1080, true)}));
  for (const M& m : sent_to(from_c, "b")) on_peer_message(birch.s, "c", m);
  for (const M& m : sent_to(from_b, "c")) on_peer_message(cedar.s, "b", m);
  const std::map<std::string, RawOffset> group = {{"a", {0, 0}}, {"b", {1920, 0}}, {"c", {3840, 0}}};
  EXPECT_EQ(birch.s.layout.positions, group);
  EXPECT_EQ(cedar.s.layout.positions, group);
}

// Both place the other as they connect, in the same millisecond: the two layouts
// carry one stamp, and both computers settle on the same one of them.
TEST(Messages, TwoLayoutsOfOneMillisecondEndAsOne) {
  Rig a(device("a", "Alder", Os::Linux, {mon(0, 0, 1920, 1080, true)}), layout_of({{"a", {0, 0}}}));
  Rig b(device("b", "Birch", Os::Linux, {mon(0, 0, 1920, 1080, true)}), layout_of({{"b", {0, 0}}}));
  for (Rig* r : {&a, &b}) r->clock.set_system_ms(1'800'000'000'000ULL);
  Events from_a = set_peer_device(a.s, device("b", "Birch", Os::Linux, {mon(0, 0, 1920, 1080, true)}));
  Events from_b = set_peer_device(b.s, device("a", "Alder", Os::Linux, {mon(0, 0, 1920, 1080, true)}));
  ASSERT_EQ(a.s.layout.updated_at, b.s.layout.updated_at);
  ASSERT_NE(a.s.layout.positions, b.s.layout.positions);
  for (const M& m : sent_to(from_b, "a")) on_peer_message(a.s, "b", m);
  for (const M& m : sent_to(from_a, "b")) on_peer_message(b.s, "a", m);
  EXPECT_EQ(a.s.layout.positions, b.s.layout.positions);
  // The same layout again changes nothing.
  EXPECT_EQ(merge_positions(a.s, b.s.layout), Events{});
}

TEST(Messages, ClipboardFollowsThePointer) {
  PeerRig rig;
  go_to_computer(rig.s, "t", std::nullopt);
  EXPECT_EQ(rig.from("r", M::Clipboard{"hello"}), (Events{E::PutClipboard{"hello"}, E::ToComputer{"t", M::Clipboard{"hello"}}}));
  EXPECT_EQ(rig.from("t", M::Clipboard{"x"}), (Events{E::PutClipboard{"x"}}));
  rig.s.settings.share_clipboard = false;
  EXPECT_EQ(rig.from("r", M::Clipboard{"x"}), Events{});
}

TEST(Messages, TerminalInFrontStopsShortcutRewrites) {
  PeerRig rig(Os::MacOs);
  go_to_computer(rig.s, "r", std::nullopt);
  rig.from("t", M::TerminalInFront{true});
  EXPECT_FALSE(rig.s.terminal_in_front);
  rig.from("r", M::TerminalInFront{true});
  EXPECT_EQ(rig.s.terminal_in_front, "r");
  EXPECT_TRUE(key_context(rig.s, "r").terminal);
  rig.from("r", M::TerminalInFront{false});
  EXPECT_FALSE(rig.s.terminal_in_front);
}

TEST(BadInput, AbsurdLayoutsAndUnknownComputersNeverBreakAStep) {
  PeerRig rig;
  // Overlapping and absurd offsets arrive from a peer.
  Layout bad;
  bad.updated_at = rig.s.layout.updated_at + 5;
  bad.positions = {{"me", {0, 0}}, {"r", {INT32_MAX, INT32_MIN}}, {"t", {0, 0}}, {"ghost", {-5, 7}}};
  merge_positions(rig.s, bad);
  DeviceInfo huge = device("r", "Right", Os::Windows, {mon(INT32_MAX - 10, INT32_MIN, INT32_MAX, INT32_MAX, true)});
  rig.from("r", M::DeviceInfo{huge});
  for (int i = 0; i < 50; ++i) {
    rig.move(i % 2 ? 4000 : -4000, i % 3 ? 3000 : -3000);
    rig.step(key(Key::KeyA, true));
    rig.step(key(Key::KeyA, false));
  }
  go_to_computer(rig.s, "r", Point{1e18, -1e18});
  go_to_computer(rig.s, "nobody", std::nullopt);
  rig.from("nobody", M::Enter{1, 1, std::nullopt, 99});
  EXPECT_EQ(peer_gone(rig.s, "nobody").front(), kReleaseAll);
  rig.move(1e308, -1e308);
  EXPECT_EQ(forget_peer(rig.s, "me"), Events{});
  EXPECT_EQ(replace_peer_id(rig.s, "me", "x"), Events{});
  // Whatever happened, going home leaves nothing held on any peer.
  Events home;
  bring_pointer_home(rig.s, home);
  EXPECT_TRUE(rig.s.key_remap.sent.empty());
}

}  // namespace
}  // namespace sk::engine
