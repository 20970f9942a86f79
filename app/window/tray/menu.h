#pragma once
// The tray's state beside the window, its menu as a list of items, and how a new
// list reaches the icon: nothing when equal, texts in place when the shape holds,
// a new menu otherwise. Picks travel by ids made from their actions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/window/tray/notice.h"
#include "platform/tray/host.h"

namespace sk::tray {

namespace act {
struct Open {};
struct Home {};
struct GoTo { std::string id; };
struct UseAsScreen { std::string id; };
struct BeScreenFor { std::optional<std::string> id; };
struct TogglePause {};
struct PauseClipboard { std::optional<std::uint32_t> minutes; };
struct SendClipboard { std::string id; };
struct SendClipboardToAll {};
struct Wake { std::string id; };
struct SendFiles { std::string id; };
struct TestLink { std::string id; };
struct Report {};
struct Quit {};
}  // namespace act

// What a menu entry does (the window calls the same kinds its menu actions).
using TrayAction = std::variant<act::Open, act::Home, act::GoTo, act::UseAsScreen, act::BeScreenFor, act::TogglePause,
                                act::PauseClipboard, act::SendClipboard, act::SendClipboardToAll, act::Wake,
                                act::SendFiles, act::TestLink, act::Report, act::Quit>;
using MenuAction = TrayAction;

bool action_eq(const TrayAction& a, const TrayAction& b);
// "Open", "GoTo(\"ab\")", "BeScreenFor(Some(\"ab\"))", "PauseClipboard(None)".
std::string action_id(const TrayAction& a);

struct TrayItem {
  std::string text;  // empty: a separator
  std::vector<TrayItem> children;
  std::optional<TrayAction> action;
  bool enabled = true;
};
inline TrayItem separator() { return {}; }

bool menu_item_eq(const TrayItem& a, const TrayItem& b);
// Same shape: counts, empty-or-not texts, actions and children; texts and
// enabled states apart.
bool menu_items_equal(const std::vector<TrayItem>& a, const std::vector<TrayItem>& b);
std::vector<const TrayItem*> collect_menu_ids(const std::vector<TrayItem>& items);

struct Shared {
  std::atomic<bool> clicked{false};
  std::mutex mu;
  std::vector<std::string> menu_events;
};

struct TrayState {
  std::unique_ptr<TrayHost> icon;  // none: no tray, every step skipped
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::vector<TrayItem> items;
  std::string tooltip = "Skerrivale";
  std::vector<MenuEntry::Kind> entries;
  std::vector<std::pair<std::string, TrayAction>> ids;
  bool has_menu = false;
  const void* last_view = nullptr;
  std::optional<std::chrono::steady_clock::time_point> last_refresh;
};

// Makes the icon with the 32-pixel program icon and the tooltip "Skerrivale".
// `wake` asks the window for a frame; it runs on the host's thread. On failure
// logs "no tray icon: {}" and leaves the icon absent.
void create_tray(TrayState& state, std::unique_ptr<TrayHost> host, std::function<void()> wake);

// Open first for a click, then the queued picks that still name an entry.
std::vector<TrayAction> take_actions(TrayState& state);

// The new list and tooltip: given to the icon only where they differ.
void apply_menu(TrayState& state, std::vector<TrayItem> items, const std::string& tooltip);

// The tooltip field holds 128 UTF-16 units with its NUL: at most 127 units, cut
// at a code point.
std::string cut_tooltip(std::string_view text);

// "4.2 ms", "12 ms"; "1.0 Mbit/s", "1000 kbit/s".
std::string round_trip_text(double ms);
std::string rate_text(std::uint64_t bits_per_second);

}  // namespace sk::tray
