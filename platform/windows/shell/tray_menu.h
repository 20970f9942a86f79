#pragma once
// The tray menu as Win32 menus take it, without Windows: command numbers from the
// entries' places in a pre-order walk, and labels whose '&' shows as written.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tray/host.h"

namespace sk::windows {

// Entry number `index` of a pre-order walk (separators and submenus counted); null past the end.
tray::MenuEntry* menu_entry_at(std::vector<tray::MenuEntry>& menu, std::size_t index);

// How many entries a pre-order walk of `menu` meets.
std::size_t menu_walk_size(const std::vector<tray::MenuEntry>& menu);

// A menu item's command is its walk number plus one: 0 means nothing was picked.
inline unsigned menu_command_of(std::size_t index) { return static_cast<unsigned>(index + 1); }

// The id a picked command reports; empty when it names no enabled item with an id.
std::string picked_id(const std::vector<tray::MenuEntry>& menu, unsigned command);

// '&' marks a menu's access key; doubled, it shows as itself.
std::string menu_label(std::string_view text);

}  // namespace sk::windows
