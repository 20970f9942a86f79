/*
 * Checks the tray's texts and entries for snapshots built by hand. The ViewTray tests go the whole
 * way, from a View through tray_menu_items to the menu and tooltip the fake host received; the
 * plain tests call menu_for, tray_status_text and tray_tooltip directly. Times are passed in as
 * values, so no test waits for a clock. The builders of B and C give a working default, and each
 * test changes just what it is about.
 */
#include "app/window/tray/view_menu.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ui/texts.h"

namespace sk::tray {
namespace {

// B is entered in every place the menu reads: peers, placed, connected and the rows. The row holds
// its own copy of the info, so a later change to the peer does not reach it, and the two can be
// made to disagree on purpose.
std::shared_ptr<ui::View> view_with_b(bool pointer_on_b, bool sharing) {
  auto v = std::make_shared<ui::View>();
  v->status = ui::new_status();
  v->config.enabled = sharing;
  DeviceInfo b;
  b.id = "b";
  b.name = "B";
  b.monitors.push_back(Monitor{"M", {0, 0, 1920, 1080}, true, std::nullopt, 1.0f, std::nullopt});
  v->engine.peers["b"] = b;
  v->engine.known["b"] = b;
  v->engine.placed.push_back({b, {}});
  v->status.connected["b"] = ui::Link{4, true, std::nullopt, false};
  if (pointer_on_b) v->engine.mode = ui::mode::Remote{"b", {}};
  ui::Row row;
  row.id = "b";
  row.name = "B";
  row.trust = ui::Trust::ByHand;
  row.online = true;
  row.info = b;
  row.link = ui::Link{4, true, std::nullopt, false};
  v->rows.push_back(row);
  return v;
}

// t0 is a fixed base to which tests add milliseconds in order to pass the one second limit.
struct ViewTray : ::testing::Test {
  std::shared_ptr<FakeTrayHost::Log> log = std::make_shared<FakeTrayHost::Log>();
  TrayState state;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  void SetUp() override { create_tray(state, std::make_unique<FakeTrayHost>(log), {}); }
};

TEST_F(ViewTray, PointerOnAPlacedComputer) {
  auto v = view_with_b(true, true);
  tray_menu_items(state, v, t0, 0);
  auto all = preorder(log->menu);
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0]->text, "Pointer on B");
  EXPECT_FALSE(all[0]->enabled);
  EXPECT_EQ(all[1]->kind, MenuEntry::Kind::Separator);
  EXPECT_EQ(all[2]->text, "B \u00B7 pointer here");
  EXPECT_FALSE(all[2]->enabled);
  EXPECT_EQ(all[3]->text, "Bring pointer home");
  EXPECT_EQ(log->tooltip, "Skerrivale \u00B7 Pointer on B");
  // Uses the id the host was given, so this covers the way back too: entry to id, id to action.
  log->callbacks.picked(all[3]->id);
  auto actions = take_actions(state);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<act::Home>(actions[0]));
}

TEST_F(ViewTray, SharingOffChangesEntriesInPlace) {
  auto on = view_with_b(false, true);
  tray_menu_items(state, on, t0, 0);
  EXPECT_EQ(log->tooltip, "Skerrivale \u00B7 Pointer here") << "connected, sharing on: no status line";
  int menus = log->menus_set;
  auto off = view_with_b(false, false);
  // Runs at the same t0 as the first call: another snapshot is followed at once, without waiting
  // out the second.
  tray_menu_items(state, off, t0, 0);
  // Three things change, the status line, the enabled state of "Send pointer to B" and the pause
  // wording, and none of them touches an action or the number of entries.
  EXPECT_EQ(log->menus_set, menus);
  EXPECT_GT(log->updates, 0);
  auto all = preorder(log->menu);
  EXPECT_EQ(all[0]->text, "Sharing paused");
  EXPECT_EQ(all[2]->text, "Send pointer to B");
  EXPECT_FALSE(all[2]->enabled);
  bool resume = false;
  for (auto* e : all) resume = resume || e->text == "Resume sharing";
  EXPECT_TRUE(resume);
}

TEST_F(ViewTray, SameSnapshotIsRedoneAtMostOnceASecond) {
  auto v = view_with_b(false, true);
  tray_menu_items(state, v, t0, 0);
  // The View is changed through the pointer, so its address stays the same and the tray cannot
  // notice. At 500 ms the old menu must still stand; at 1500 ms the second is over and the pause
  // entries disappear.
  v->config.share_clipboard = false;  // a change the tray would show
  tray_menu_items(state, v, t0 + std::chrono::milliseconds(500), 0);
  bool pause_entry = false;
  for (auto* e : preorder(log->menu)) pause_entry = pause_entry || e->text == "Pause the clipboard for an hour";
  EXPECT_TRUE(pause_entry);
  tray_menu_items(state, v, t0 + std::chrono::milliseconds(1500), 0);
  pause_entry = false;
  for (auto* e : preorder(log->menu)) pause_entry = pause_entry || e->text == "Pause the clipboard for an hour";
  EXPECT_FALSE(pause_entry);
}

// B and C, both paired; C's row is online when asked.
std::shared_ptr<ui::View> view_with_b_and_c(bool c_online) {
  // C has a row and is known in both cases, but is a connected peer just when c_online is set. It
  // has no monitors and is not placed.
  auto v = view_with_b(false, true);
  DeviceInfo c;
  c.id = "c";
  c.name = "C";
  v->engine.known["c"] = c;
  ui::Row row;
  row.id = "c";
  row.name = "C";
  row.trust = ui::Trust::ByHand;
  row.info = c;
  if (c_online) {
    v->engine.peers["c"] = c;
    v->status.connected["c"] = ui::Link{6, true, std::nullopt, false};
    row.online = true;
    row.link = ui::Link{6, true, std::nullopt, false};
  }
  v->rows.push_back(row);
  return v;
}

// Asking for children tells a computer's submenu from a plain entry with the same text. The result
// points into items, which the caller must keep.
const TrayItem* submenu(const std::vector<TrayItem>& items, std::string_view name) {
  for (const auto& it : items)
    if (it.text == name && !it.children.empty()) return &it;
  return nullptr;
}

// The tray refuses the clipboard with the window's own words for each computer, and offers it to
// every computer only when two can take it.
TEST(TrayClipboard, EntriesSayWhyTheClipboardCannotGo) {
  // A fixed time handed to menu_for, with the pause ending 900,000 ms later, so the outcome does
  // not depend on when the test runs.
  const std::uint64_t now_ms = 1'800'000'000'000;
  const std::uint64_t until = now_ms + 15 * 60'000;
  struct Case {
    const char* what;
    bool c_online;
    std::function<void(ui::View&)> change;
    std::string b_entry;  // B's clipboard entry
    bool to_all;
  };
  // Each change is made to a View in which everything works, so a refusal can come from that
  // change alone. The passed pause ends exactly at now_ms, the first moment at which it no longer
  // holds. An empty b_entry means B's submenu must have no clipboard entry.
  const Case cases[] = {
      {"both online and taking it", true, [](ui::View&) {}, "Send the clipboard", true},
      {"C has it off", true, [](ui::View& v) { v.engine.peers["c"].clipboard_off = true; }, "Send the clipboard",
       false},
      {"B has it off", true, [](ui::View& v) { v.engine.peers["b"].clipboard_off = true; },
       "Clipboard sharing is off on B", false},
      {"off here", true, [](ui::View& v) { v.config.share_clipboard = false; },
       "Clipboard sharing is off on this computer", false},
      {"paused here", true, [&](ui::View& v) { v.status.clipboard_paused_until = until; },
       fmt::format("Clipboard sharing is paused here until {}", ui::format_date_time(until)), false},
      {"a pause that has passed", true, [&](ui::View& v) { v.status.clipboard_paused_until = now_ms; },
       "Send the clipboard", true},
      {"B online but not among the peers", true, [](ui::View& v) { v.engine.peers.erase("b"); },
       "B is not connected", false},
      {"only B online", false, [](ui::View&) {}, "Send the clipboard", false},
      {"none online", false, [](ui::View& v) { v.rows[0].online = false; }, "", false},
  };
  for (const Case& c : cases) {
    auto v = view_with_b_and_c(c.c_online);
    // Must come before menu_for, which copies the texts out of the View.
    c.change(*v);
    auto items = menu_for(*v, now_ms);
    const TrayItem* b = submenu(items, "B");
    ASSERT_NE(b, nullptr) << c.what;
    const TrayItem* entry = nullptr;
    for (const auto& child : b->children) {
      if (child.text == c.b_entry) entry = &child;
      // Offline, the submenu has no clipboard entry at all, refused or not.
      if (c.b_entry.empty()) {
        EXPECT_TRUE(child.text != "Send the clipboard" && child.text != "B is not connected") << child.text;
      }
    }
    if (!c.b_entry.empty()) {
      ASSERT_NE(entry, nullptr) << c.what << ": B's menu has no \"" << c.b_entry << "\"";
      // The expected text also decides the rest: "Send the clipboard" must be enabled and carry
      // its action, while a refusal must be disabled and carry none.
      bool can_send = c.b_entry == "Send the clipboard";
      EXPECT_EQ(entry->enabled, can_send) << c.what;
      EXPECT_EQ(entry->action.has_value(), can_send) << c.what;
      if (can_send) {
        EXPECT_TRUE(std::holds_alternative<act::SendClipboard>(*entry->action)) << c.what;
      }
    }
    bool to_all = std::any_of(items.begin(), items.end(),
                              [](const TrayItem& it) { return it.text == "Send the clipboard to every computer"; });
    // Counts targets rather than online computers: with C's clipboard off, B can still be sent to,
    // but one target is too few for this entry.
    EXPECT_EQ(to_all, c.to_all) << c.what;
  }
}

// The steps add up on one View: sharing stays off when the controller is set, and the controller
// stays when the pointer moves away, so each new line shows that its rule outranks those before
// it.
TEST(TrayStatus, Lines) {
  ui::View v;
  v.status = ui::new_status();
  EXPECT_EQ(tray_status_text(v)->first, "Looking for computers");
  v.config.enabled = false;
  EXPECT_EQ(tray_status_text(v)->first, "Sharing paused");
  v.engine.controlled_by = "c";
  // "c" is not among the peers, so the name is empty and the prefix stands alone.
  EXPECT_EQ(tray_status_text(v)->first, "Controlled by ");
  v.engine.mode = ui::mode::Remote{"gone", {}};
  EXPECT_EQ(tray_status_text(v)->first, "Pointer on ") << "the pointer rule first";
  v.status.clipboard_paused_until = 1000;
  v.config.share_clipboard = true;
  EXPECT_EQ(tray_tooltip(v, 2000), "Skerrivale \u00B7 Pointer on ") << "a pause that has passed";
}

}  // namespace
}  // namespace sk::tray
