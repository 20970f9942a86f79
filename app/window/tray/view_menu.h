#pragma once
// The tray's status line, tooltip and menu as the latest View says.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/ui.h"
#include "app/window/tray/menu.h"
#include "core/view/view.h"

namespace sk::tray {

std::optional<std::pair<std::string, ui::Color>> tray_status_text(const ui::View& view);
std::string tray_tooltip(const ui::View& view, std::uint64_t now_ms);
std::vector<TrayItem> menu_for(const ui::View& view, std::uint64_t now_ms);
TrayItem computer_menu_items(const ui::View& view, const ui::Row& row, std::uint64_t now_ms);
// Every frame: follows a new snapshot at once, the same one at most once a second.
void tray_menu_items(TrayState& state, const std::shared_ptr<const ui::View>& view,
                     std::chrono::steady_clock::time_point now, std::uint64_t now_ms);

}  // namespace sk::tray
