#include "app/window/tray/view_menu.h"

#include <gtest/gtest.h>

namespace sk::tray {
namespace {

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
  tray_menu_items(state, off, t0, 0);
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

TEST(TrayStatus, Lines) {
  ui::View v;
  v.status = ui::new_status();
  EXPECT_EQ(tray_status_text(v)->first, "Looking for computers");
  v.config.enabled = false;
  EXPECT_EQ(tray_status_text(v)->first, "Sharing paused");
  v.engine.controlled_by = "c";
  EXPECT_EQ(tray_status_text(v)->first, "Controlled by ");
  v.engine.mode = ui::mode::Remote{"gone", {}};
  EXPECT_EQ(tray_status_text(v)->first, "Pointer on ") << "the pointer rule first";
  v.status.clipboard_paused_until = 1000;
  v.config.share_clipboard = true;
  EXPECT_EQ(tray_tooltip(v, 2000), "Skerrivale \u00B7 Pointer on ") << "a pause that has passed";
}

}  // namespace
}  // namespace sk::tray
