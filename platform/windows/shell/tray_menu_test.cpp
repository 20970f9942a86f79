#include "platform/windows/shell/tray_menu.h"

#include <gtest/gtest.h>

namespace sk::windows {
namespace {

using Kind = tray::MenuEntry::Kind;

std::vector<tray::MenuEntry> sample() {
  return {
      {Kind::Item, "Open", true, "open", {}},
      {Kind::Submenu, "Send pointer", true, "", {{Kind::Item, "To A", true, "to-a", {}}, {Kind::Item, "To B", false, "to-b", {}}}},
      {Kind::Separator, "", true, "", {}},
      {Kind::Item, "Quit", true, "quit", {}},
  };
}

TEST(TrayMenu, WalkNumbersAndPicks) {
  auto menu = sample();
  EXPECT_EQ(menu_walk_size(menu), 6u);
  EXPECT_EQ(menu_entry_at(menu, 3)->text, "To B");
  EXPECT_EQ(menu_entry_at(menu, 5)->text, "Quit");
  EXPECT_EQ(menu_entry_at(menu, 6), nullptr);
  // Commands are walk numbers plus one.
  struct Case {
    unsigned command;
    std::string id;
  } cases[] = {{0, ""}, {1, "open"}, {2, ""}, {3, "to-a"}, {4, ""} /* greyed */, {5, ""}, {6, "quit"}, {7, ""}};
  for (const auto& c : cases) EXPECT_EQ(picked_id(menu, c.command), c.id) << c.command;
}

TEST(TrayMenu, LabelsShowAmpersandsAsWritten) {
  EXPECT_EQ(menu_label("Tom & Jerry's PC"), "Tom && Jerry's PC");
  EXPECT_EQ(menu_label("&&"), "&&&&");
  EXPECT_EQ(menu_label("plain"), "plain");
}

}  // namespace
}  // namespace sk::windows
