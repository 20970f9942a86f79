/*
 * Checks the driver order, which hotkeys end being a screen, and the chord text offered for it.
 * The tests share a view with two extending computers whose names and ids sort in opposite ways,
 * then change the driver, the links or the hotkey list and ask again.
 */
#include "app/pages/watch/screen_hotkeys.h"

#include <gtest/gtest.h>

namespace sk::ui {
namespace {

View two_extending(bool second_relayed) {
  View v;
  // Id x is "Beta" and id y is "Alpha": sorting by id would give {x, y}, by name {y, x}, so the
  // tests can tell the two apart.
  for (auto [id, name] : {std::pair{"x", "Beta"}, std::pair{"y", "Alpha"}}) {
    v.engine.peers[id].name = name;
    v.engine.peers[id].extending = true;
    v.status.connected[id] = Link{3, true, std::nullopt, false};
  }
  if (second_relayed) v.status.connected["y"].direct = false;
  return v;
}

TEST(HotkeyEndsScreen, DriverAndNextDriver) {
  View v = two_extending(false);
  EXPECT_EQ(next_driver_order(v), (std::vector<std::string>{"y", "x"})) << "by name";
  // The chords are left empty because `hotkey_ends_screen` looks at the action alone.
  Hotkey any{{}, HotkeyAction::driver(std::nullopt)};
  Hotkey to_x{{}, HotkeyAction::driver("x")};
  Hotkey next{{}, HotkeyAction::simple(HotkeyAction::Kind::next_driver)};
  Hotkey home{{}, HotkeyAction::simple(HotkeyAction::Kind::home)};
  EXPECT_TRUE(hotkey_ends_screen("whoever", v, any));
  EXPECT_TRUE(hotkey_ends_screen("x", v, to_x));
  EXPECT_FALSE(hotkey_ends_screen("y", v, to_x));
  EXPECT_TRUE(hotkey_ends_screen("x", v, next)) << "the last of the order";
  EXPECT_FALSE(hotkey_ends_screen("y", v, next)) << "goes on to the next";
  EXPECT_FALSE(hotkey_ends_screen("z", v, next)) << "not in the order";
  EXPECT_FALSE(hotkey_ends_screen("x", v, home));

  // With y relayed, x is the only one left in the order.
  View relayed = two_extending(true);
  EXPECT_EQ(next_driver_order(relayed), std::vector<std::string>{"x"}) << "a relayed one is left out";
  EXPECT_TRUE(hotkey_ends_screen("anyone", View{}, next)) << "an empty order always ends it";
}

TEST(StopScreenChord, FirstFromTheListThenTheBuiltIns) {
  View v = two_extending(false);
  v.facts.os = Os::Linux;
  EXPECT_EQ(watch::stop_screen_chord(v), std::nullopt) << "nobody drives";
  v.status.driver = "x";
  EXPECT_EQ(watch::stop_screen_chord(v), "Ctrl+Alt+F12") << "built-in next_driver, x is last";
  // With y driving, the result changes although the hotkeys are the same, because y is first of
  // {y, x}.
  v.status.driver = "y";
  EXPECT_EQ(watch::stop_screen_chord(v), std::nullopt) << "next_driver goes on to x; Ctrl+Alt+End never ends it";

  Chord f9{.control = true, .key = Key::F9};
  Chord f12{.control = true, .alt = true, .key = Key::F12};
  // Neither home entry ends the screen, but each takes its chord: the first hides the driver
  // action on Ctrl+F9, the last hides the built-in.
  v.config.hotkeys = {{f9, HotkeyAction::simple(HotkeyAction::Kind::home)},
                      {f9, HotkeyAction::driver(std::nullopt)},  // same chord as an earlier one: skipped
                      {f12, HotkeyAction::simple(HotkeyAction::Kind::home)}};
  v.status.driver = "x";
  EXPECT_EQ(watch::stop_screen_chord(v), std::nullopt) << "the list took Ctrl+Alt+F12";
  // Added last with a chord of its own, so the search must pass the three entries before it.
  v.config.hotkeys.push_back({{.shift = true, .key = Key::F1}, HotkeyAction::driver("x")});
  EXPECT_EQ(watch::stop_screen_chord(v), "Shift+F1");
}

}  // namespace
}  // namespace sk::ui
