#pragma once
// A computer's card in the side panel of a window: its controls on the line of its
// name, and the "More" menu its three dots open.

#include <functional>
#include <string>

#include "tests/e2e/person.h"

namespace sk::e2e {

// The item with this text and kind on the line of the computer's name in the side
// panel, right of the name.
Find on_card(std::string name, std::string text, std::string kind);

// Clicks the three dots on the computer's card until its menu shows "Send the
// clipboard", enabled or not. Why it failed, or empty.
std::string open_card_menu(Person& p, const std::string& name);
// Opens the computer's card menu and clicks that entry (a menu item, or with `kind` a
// submenu's menu button); done once `done` holds. Why it failed (naming what the menu
// offers), or empty.
std::string choose_on_card(Person& p, const std::string& name, const std::string& entry,
                           const std::function<bool(const Drawn&)>& done, const std::string& kind = "menu item");
// Closes an open menu as a person does, with Escape. Why it failed, or empty.
std::string close_menu(Person& p);
// "Send the clipboard" from the computer's card menu: clicked once it is enabled.
// Why it failed, or empty.
std::string send_clipboard(Person& p, const std::string& name);

}  // namespace sk::e2e
