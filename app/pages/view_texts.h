#pragma once
// Texts about computers made from the View: link summaries, card lines, names.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/ui.h"
#include "core/view/view.h"

namespace sk::ui {

// "direct, 4 ms", "via relay", "last seen 5 minutes ago", with its colour.
std::optional<std::pair<std::string, Color>> link_text(const Row& row, std::uint64_t now_ms);
std::optional<std::pair<std::string, Color>> link_text(const Row& row);
std::vector<std::string> card_status_lines(const Row& row);
// Whether Labs-only entries show: Labs on, or one of its features in use.
bool labs_visible(const Config& config);
// Why the clipboard cannot go to that computer now; none when it can.
std::optional<std::string> clipboard_note(const Row& row, const View& view, std::uint64_t now_ms);
std::optional<std::string> clipboard_note(const Row& row, const View& view);
// The name in the engine's peers, then known; else "another computer".
std::string peer_name(const View& view, const std::string& id);

namespace sharing {
namespace route {
struct Error {
  std::string text;
};
struct NotConnected {};
struct NotSharing {};
struct Working {};
}  // namespace route
using RouteState = std::variant<route::Error, route::NotConnected, route::NotSharing, route::Working>;
// Whether traffic sent through another computer gets through.
RouteState routing_state(const Routing& routing, const View& v);
}  // namespace sharing

// The computers still making a new screen for this one, for its notice.
std::vector<std::string> new_screen_names(const View& v);

}  // namespace sk::ui
