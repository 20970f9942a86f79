// The main road: pushing the pointer across screen edges onto other computers,
// driving them and coming back.

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/engine/test_support.h"

namespace sk::engine {
namespace {

using namespace test;
using E = EngineEvent;
using M = protocol::Message;

M key_msg(Key k, bool down, std::optional<std::string> text = std::nullopt) { return M::Key{k, down, std::move(text)}; }

TEST(Scenario, TwoComputersSideBySide) {
  EngineSettings settings;
  settings.hotkeys = {hotkey(Chord{false, true, true, false, Key::KeyH}, HotkeyAction::simple(HotkeyAction::Kind::home))};
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true)}),
          layout_of({{"me", {0, 0}}, {"right", {1920, 0}}}), settings);
  Events joined = set_peer_device(rig.s, device("right", "Laptop", Os::Windows, {mon(0, 0, 1920, 1080, true)}));
  ASSERT_EQ(joined.size(), 4u);
  EXPECT_TRUE(joined[0].is<E::SaveLayout>());
  EXPECT_EQ(sent_to(joined, "right"), (std::vector<M>{M::Layout{rig.s.layout}, M::Leave{}}));

  rig.place(1900, 500);
  EXPECT_EQ(rig.move(19, 0).answer, SwallowAnswer::Pass);  // reaches the edge
  EngineStep cross = rig.move(5, 0);                        // pushes past it
  EXPECT_EQ(cross.answer, SwallowAnswer::Swallow);
  ASSERT_EQ(cross.events.size(), 5u);
  EXPECT_EQ(cross.events[0], E{E::PointerAway{true}});
  EXPECT_EQ(cross.events[1], E{E::ToAll{M::PointerAt{"right"}}});
  EXPECT_EQ(cross.events[2], (E{E::ToComputer{"right", M::Enter{4, 500, std::nullopt, 0}}}));
  EXPECT_EQ(cross.events[3], E{E::OfferClipboard{"right"}});
  EXPECT_EQ(cross.events[4], E{E::ViewChanged{}});
  EXPECT_TRUE(rig.s.mode.targets("right"));

  // Motion and keys go to it as messages.
  EngineStep mv = rig.move(10, 5);
  EXPECT_EQ(mv.answer, SwallowAnswer::Swallow);
  EXPECT_EQ(sent_to(mv.events, "right"), (std::vector<M>{M::MouseMove{14, 505, 0, 0}}));
  LocalInput a = key(Key::KeyA, true);
  a.text = "a";
  EngineStep down = rig.step(a);
  EXPECT_EQ(down.answer, SwallowAnswer::Swallow);
  EXPECT_EQ(sent_to(down.events, "right"), (std::vector<M>{key_msg(Key::KeyA, true, "a")}));
  EXPECT_EQ(sent_to(rig.release(Key::KeyA).events, "right"), (std::vector<M>{key_msg(Key::KeyA, false)}));

  // Ctrl+Alt+F12 asks to become a screen for the next computer; its key never reaches anyone.
  rig.press(Key::ControlLeft);
  rig.press(Key::AltLeft);
  EngineStep f12 = rig.press(Key::F12);
  EXPECT_NE(f12.answer, SwallowAnswer::Pass);
  EXPECT_EQ(f12.events, (Events{E::BeScreenForNext{}}));
  EXPECT_EQ(rig.release(Key::F12).events, Events{});

  // The home hotkey: the modifiers held there are released before Leave, then the cursor returns.
  EngineStep home = rig.press(Key::KeyH);
  EXPECT_EQ(sent_to(home.events, "right"),
            (std::vector<M>{key_msg(Key::ControlLeft, false), key_msg(Key::AltLeft, false), M::Leave{}}));
  EXPECT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(home.events.back(), E{E::ViewChanged{}});
  EXPECT_EQ(rig.cursor, (Point{1919, 500}));
  EXPECT_FALSE(rig.away);
  rig.release(Key::KeyH);
  rig.release(Key::AltLeft);
  rig.release(Key::ControlLeft);

  // Across again, then back by pushing left: the pointer comes home at the edge it left from.
  rig.move(-5, 0);  // the first report after the warp settles at once
  EXPECT_TRUE(rig.s.mode.is_local());
  EngineStep again = rig.move(8, 0);
  ASSERT_TRUE(rig.s.mode.targets("right"));
  EXPECT_EQ(sent_to(again.events, "right").at(0), (M{M::Enter{2, 500, std::nullopt, 0}}));
  rig.move(-1, 0);
  EngineStep back = rig.move(-10, 0);
  EXPECT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(sent_to(back.events, "right"), (std::vector<M>{M::Leave{}}));
  EXPECT_EQ(rig.cursor, (Point{1911, 500}));
  ASSERT_FALSE(rig.s.history.empty());
  EXPECT_EQ(rig.s.history.back().kind, InputTransition::Kind::Moved);
  EXPECT_EQ(rig.s.history.back().how, 0);  // across the right computer's left edge
}

// Three computers of two monitors each, in an L:
//   [ me: 0..3840 x 0..1080 ][ b: 3840..5760 x 0..2160, two stacked ]
//   [ c: 0..3840 x 1080..2160 ]
TEST(Scenario, ThreeComputersInAnL) {
  EngineSettings settings;
  settings.hotkeys = {hotkey(Chord{false, true, true, false, Key::KeyH}, HotkeyAction::simple(HotkeyAction::Kind::home))};
  Rig rig(device("me", "Desk", Os::Windows, {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1920, 1080)}),
          layout_of({{"me", {0, 0}}, {"b", {3840, 0}}, {"c", {0, 1080}}}), settings);
  set_peer_device(rig.s, device("b", "Beta", Os::MacOs, {mon(0, 0, 1920, 1080, true), mon(0, 1080, 1920, 1080)}));
  set_peer_device(rig.s, device("c", "Gamma", Os::Linux, {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1920, 1080)}));

  rig.place(3800, 100);
  rig.move(39, 0);
  EngineStep to_b = rig.move(6, 0);
  ASSERT_TRUE(rig.s.mode.targets("b"));
  EXPECT_EQ(sent_to(to_b.events, "b").at(0), (M{M::Enter{5, 100, std::nullopt, 0}}));

  // Down onto b's lower monitor, then left onto c's right-hand monitor.
  for (int i = 0; i < 20; ++i) rig.move(0, 60);
  EXPECT_EQ(rig.s.mode.pos, (Point{3845, 1300}));
  EngineStep to_c = rig.move(-10, 0);
  ASSERT_TRUE(rig.s.mode.targets("c"));
  EXPECT_EQ(sent_to(to_c.events, "b"), (std::vector<M>{M::Leave{}}));
  EXPECT_EQ(sent_to(to_c.events, "c").at(0), (M{M::Enter{3835, 220, std::nullopt, 0}}));
  EXPECT_EQ(count_of<E::PointerAway>(to_c.events), 0);  // it was away already

  // Up from c comes home onto this computer's right-hand monitor.
  for (int i = 0; i < 3; ++i) rig.move(0, -60);
  EngineStep home = rig.move(0, -50);
  ASSERT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(sent_to(home.events, "c"), (std::vector<M>{M::Leave{}}));
  EXPECT_EQ(rig.cursor, (Point{3835, 1070}));

  // The home hotkey from b brings the pointer back to where it left.
  rig.move(1, 0);
  for (int i = 0; i < 3; ++i) rig.move(0, -300);
  rig.move(10, 0);
  rig.move(10, 0);
  ASSERT_TRUE(rig.s.mode.targets("b"));
  Point left_from = rig.s.home_point;
  rig.press(Key::ControlLeft);
  rig.press(Key::AltLeft);
  EXPECT_EQ(rig.press(Key::F12).events, (Events{E::BeScreenForNext{}}));
  rig.release(Key::F12);
  EngineStep home_key = rig.press(Key::KeyH);
  EXPECT_TRUE(rig.s.mode.is_local());
  EXPECT_EQ(sent_to(home_key.events, "b").back(), (M{M::Leave{}}));
  EXPECT_EQ(rig.cursor, left_from);
  std::vector<InputTransition::Kind> kinds;
  for (const auto& t : rig.s.history) kinds.push_back(t.kind);
  EXPECT_EQ(kinds.back(), InputTransition::Kind::Moved);
}

}  // namespace
}  // namespace sk::engine
