#pragma once
// A computer's card in the side panel of a window: its controls on the line of its
// name, and the "More" menu its three dots open.

#include <string>

#include "tests/e2e/person.h"

namespace sk::e2e {

// The item with this text and kind on the line of the computer's name in the side
// panel, right of the name.
Find on_card(std::string name, std::string text, std::string kind);

// Clicks the three dots on the computer's card until its menu shows "Send the
// clipboard", enabled or not. Why it failed, or empty.
std::string open_card_menu(Person& p, const std::string& name);
// Closes an open menu as a person does, with Escape. Why it failed, or empty.
std::string close_menu(Person& p);
// "Send the clipboard" from the computer's card menu: clicked once it is enabled.
// Why it failed, or empty.
std::string send_clipboard(Person& p, const std::string& name);

}  // namespace sk::e2e
