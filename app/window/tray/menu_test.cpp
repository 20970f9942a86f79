/*
 * Drives the tray menu through FakeTrayHost, which takes the place of a real icon. The test and
 * the host share one Log: the host counts there what it is given and leaves there the callbacks a
 * desktop would call. Tests go two ways through it, either passing lists to apply_menu and reading
 * the counters and the flattened menu, or firing callbacks and collecting the result with
 * take_actions. A pick must follow an apply_menu call, since its id is looked up among the entries
 * of the list last applied.
 */
#include "app/window/tray/menu.h"

#include <gtest/gtest.h>

#include "core/base/log.h"

namespace sk::tray {
namespace {

// The host is moved into the state, so the test keeps its own shared pointer to the log to look at
// afterwards. The wake callback captures the fixture and counts its calls.
struct Tray : ::testing::Test {
  std::shared_ptr<FakeTrayHost::Log> log = std::make_shared<FakeTrayHost::Log>();
  TrayState state;
  int wakes = 0;
  void SetUp() override {
    create_tray(state, std::make_unique<FakeTrayHost>(log), [this] { ++wakes; });
    ASSERT_TRUE(state.icon);
  }
  // Only pointer_on_b changes the shape: seven entries when false, eight when true. Sharing alters
  // one enabled flag and one text, so two lists that differ just in sharing can be changed in
  // place.
  static std::vector<TrayItem> menu(bool sharing, bool pointer_on_b) {
    std::vector<TrayItem> items = {{pointer_on_b ? "Pointer on B" : "Pointer here", {}, std::nullopt, false},
                                   separator()};
    if (pointer_on_b) {
      items.push_back({"B \u00B7 pointer here", {}, act::GoTo{"b"}, false});
      items.push_back({"Bring pointer home", {}, act::Home{}, true});
    } else {
      items.push_back({"Send pointer to B", {}, act::GoTo{"b"}, sharing});
    }
    items.push_back(separator());
    items.push_back({sharing ? "Pause sharing" : "Resume sharing", {}, act::TogglePause{}, true});
    items.push_back({"Open Skerrivale", {}, act::Open{}, true});
    items.push_back({"Quit Skerrivale", {}, act::Quit{}, true});
    return items;
  }
};

TEST_F(Tray, MenuIsKeptThenChangedInPlaceThenReplaced) {
  apply_menu(state, menu(true, false), "Skerrivale \u00B7 Pointer here");
  EXPECT_EQ(log->menus_set, 1);
  EXPECT_EQ(log->tooltip, "Skerrivale \u00B7 Pointer here");
  apply_menu(state, menu(true, false), "Skerrivale \u00B7 Pointer here");
  EXPECT_EQ(log->menus_set, 1);
  EXPECT_EQ(log->updates, 0);
  // The count is 1 after two calls, which also shows that the tooltip set at creation is not
  // counted.
  EXPECT_EQ(log->tooltips_set, 1) << "an unchanged tooltip is not given again";

  apply_menu(state, menu(false, false), "Skerrivale \u00B7 Sharing paused");
  EXPECT_EQ(log->menus_set, 1) << "sharing off changes entries in place";
  // Two of the seven entries differ: entry 2 loses its enabled state and entry 4 goes from "Pause
  // sharing" to "Resume sharing". Entries that stay equal cost no update.
  EXPECT_EQ(log->updates, 2);
  auto all = preorder(log->menu);
  EXPECT_EQ(all[2]->text, "Send pointer to B");
  EXPECT_FALSE(all[2]->enabled);
  EXPECT_EQ(all[4]->text, "Resume sharing");

  apply_menu(state, menu(true, true), "Skerrivale \u00B7 Pointer on B");
  EXPECT_EQ(log->menus_set, 2) << "a new entry changes the shape";
  all = preorder(log->menu);
  EXPECT_EQ(all[0]->text, "Pointer on B");
  EXPECT_EQ(all[1]->kind, MenuEntry::Kind::Separator);
  EXPECT_EQ(all[2]->text, "B \u00B7 pointer here");
  EXPECT_FALSE(all[2]->enabled);
  EXPECT_EQ(all[3]->text, "Bring pointer home");
  // An action without fields has its bare name as id; this is the string the host hands back when
  // the entry is picked.
  EXPECT_EQ(all[3]->id, "Home");
}

TEST_F(Tray, AClickAndTwoPicksGiveOpenFirstAndStalePicksAreDropped) {
  apply_menu(state, menu(true, true), "x");
  log->callbacks.picked("Home");
  // The menu holds no entry for "gone", as when a pick arrives after its computer has left the
  // list. It still wakes the window but gives no action.
  log->callbacks.picked("GoTo(\"gone\")");
  log->callbacks.clicked();
  log->callbacks.picked("Quit");
  log->callbacks.clicked();
  // Three picks and two clicks each ask for a frame. The clicks set one flag, so they come out as
  // a single Open, placed before the picks although Home was picked earlier.
  EXPECT_EQ(wakes, 5);
  auto actions = take_actions(state);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<act::Open>(actions[0]));
  EXPECT_TRUE(std::holds_alternative<act::Home>(actions[1]));
  EXPECT_TRUE(std::holds_alternative<act::Quit>(actions[2]));
  // Taking the actions also clears the flag and the queue, so a pick is acted on once.
  EXPECT_TRUE(take_actions(state).empty());
}

// Quotes inside an id are escaped, so a name cannot end the quoted part early. Entries that share
// an action need different ids for the host, hence the "#2" and "#3" in menu order, counted on
// into submenus.
TEST_F(Tray, IdsFollowTheActionsAndRepeatsAreCounted) {
  EXPECT_EQ(action_id(act::GoTo{"a\"b"}), "GoTo(\"a\\\"b\")");
  EXPECT_EQ(action_id(act::BeScreenFor{}), "BeScreenFor(None)");
  EXPECT_EQ(action_id(act::BeScreenFor{"x"}), "BeScreenFor(Some(\"x\"))");
  EXPECT_EQ(action_id(act::PauseClipboard{15}), "PauseClipboard(Some(15))");
  std::vector<TrayItem> items = {{"Open", {}, act::Open{}, true}, {"Open again", {}, act::Open{}, true},
                                 {"Sub", {{"Open thrice", {}, act::Open{}, true}}, std::nullopt, true}};
  apply_menu(state, items, "x");
  auto all = preorder(log->menu);
  EXPECT_EQ(all[0]->id, "Open");
  EXPECT_EQ(all[1]->id, "Open#2");
  EXPECT_EQ(all[2]->kind, MenuEntry::Kind::Submenu);
  EXPECT_EQ(all[3]->id, "Open#3");
  // The submenu entry counts as well, though it has no action: three at the top and one inside.
  EXPECT_EQ(collect_menu_ids(items).size(), 4u);
}

// The emoji takes two UTF-16 units. After 126 letters it would end at 128 and is dropped whole
// rather than split into half a pair; after 125 it ends at 127 and stays.
TEST_F(Tray, TooltipCutAtACodePointWithin127Units) {
  EXPECT_EQ(cut_tooltip(std::string(126, 'a') + "\U0001F600"), std::string(126, 'a'));
  EXPECT_EQ(cut_tooltip(std::string(200, 'a')), std::string(127, 'a'));
  EXPECT_EQ(cut_tooltip(std::string(125, 'a') + "\U0001F600"), std::string(125, 'a') + "\U0001F600");
  log->refuse_tooltip = true;
  apply_menu(state, {}, "Skerrivale \u00B7 refused");
  apply_menu(state, {}, "Skerrivale \u00B7 refused");
  // Remembering the refused text keeps a host that rejects it from being asked again on each
  // refresh.
  EXPECT_EQ(log->tooltips_set, 1) << "a refused tooltip is remembered as given";
}

// A program without a tray must go on running, so both later calls are made with no icon and have
// to return quietly.
TEST(TrayCreate, FailureIsLoggedAndLeavesNoIcon) {
  log::Capture cap;
  auto log = std::make_shared<FakeTrayHost::Log>();
  log->refuse_create = true;
  TrayState state;
  create_tray(state, std::make_unique<FakeTrayHost>(log), {});
  EXPECT_FALSE(state.icon);
  EXPECT_TRUE(cap.contains("no tray icon: no status notifier host on the session bus"));
  apply_menu(state, {{"x", {}, act::Open{}, true}}, "t");
  EXPECT_TRUE(take_actions(state).empty());
}

TEST(TrayTexts, NoticesAndNumbers) {
  EXPECT_EQ(notify_online({true, {"Studio"}}), "Studio is online");
  EXPECT_EQ(notify_online({false, {"A"}}), "A went offline");
  EXPECT_EQ(notify_online({false, {"A", "B"}}), "A and B went offline");
  EXPECT_EQ(notify_online({false, {"A", "B", "C", "D"}}), "A and 3 others went offline");
  EXPECT_EQ(notify_online({false, {}}), "");
  EXPECT_EQ(rate_text(1'000'000), "1.0 Mbit/s");
  // The unit is chosen before rounding: 999,999 is below a million, so it stays in kbit/s and
  // rounds up to 1000.
  EXPECT_EQ(rate_text(999'999), "1000 kbit/s");
  EXPECT_EQ(rate_text(12'345'678), "12 Mbit/s");
  // The number of decimals is also chosen before rounding: 9.96 is below ten and keeps one
  // decimal, giving "10.0", while 10.4 has none.
  EXPECT_EQ(round_trip_text(9.96), "10.0 ms");
  EXPECT_EQ(round_trip_text(10.4), "10 ms");
}

}  // namespace
}  // namespace sk::tray
