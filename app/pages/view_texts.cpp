#include "app/pages/view_texts.h"

#include <fmt/format.h>

#include "app/ui/pause_text.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "core/engine/layout.h"

namespace sk::ui {

std::optional<std::pair<std::string, Color>> link_text(const Row& row, std::uint64_t now_ms) {
  if (row.link && row.online) {
    std::string kind;
    Color c;
    if (!row.link->direct) {
      kind = "connecting";
      c = theme::e(8);
    } else if (!*row.link->direct) {
      kind = "via relay";
      c = theme::e(12);
    } else {
      kind = row.link->cable ? "cable" : "direct";
      c = theme::e(11);
    }
    if (row.link->rtt_ms) return std::pair{fmt::format("{}, {} ms", kind, *row.link->rtt_ms), c};
    return std::pair{kind, c};
  }
  if (row.last_seen && !row.online) return std::pair{"last seen " + format_ago(*row.last_seen, now_ms), theme::e(9)};
  return std::nullopt;
}

std::optional<std::pair<std::string, Color>> link_text(const Row& row) { return link_text(row, wall_ms()); }

std::vector<std::string> card_status_lines(const Row& row) {
  if (row.pending == Pending::Asking) {
    if (row.introduced_by) return {fmt::format("Introduced by {}, waiting for your answer", *row.introduced_by)};
    std::vector<std::string> out{"Waiting for your answer"};
    if (row.words) out.push_back(*row.words);
    return out;
  }
  if (row.pending == Pending::Request) {
    std::vector<std::string> out{"Waiting for them to allow\u2026"};
    if (row.words) out.push_back(fmt::format("they should see {}", *row.words));
    return out;
  }
  if (!row.online && row.nearby && row.trust) return {"Connecting\u2026"};
  if (row.info) {
    std::size_t n = row.info->monitors.size();
    if (n) return {row.os_label, fmt::format("{} monitor{}", n, plural(n))};
    return {row.os_label, layout::own_monitors(*row.info).empty() ? "keyboard and trackpad"
                                                                  : "keyboard, trackpad and screen"};
  }
  return {row.nearby ? "Not paired" : "Not seen yet"};
}

bool labs_visible(const Config& c) {
  return c.labs || c.share_internet || c.internet_via || !c.forwards.empty() || !c.open_ports.empty();
}

std::optional<std::string> clipboard_note(const Row& row, const View& view, std::uint64_t now_ms) {
  const auto until = view.status.clipboard_paused_until;
  shared_clipboard::ClipboardState state;
  state.sharing_on = view.config.share_clipboard;
  state.paused_now = state.sharing_on && until && now_ms < *until;
  state.until_ms = until.value_or(0);
  if (auto text = shared_clipboard::clipboard_pause_text(state)) return text;
  if (auto it = view.engine.peers.find(row.id); it != view.engine.peers.end() && row.online) {
    if (it->second.clipboard_off) return fmt::format("Clipboard sharing is off on {}", row.name);
    return std::nullopt;
  }
  return fmt::format("{} is not connected", row.name);
}

std::optional<std::string> clipboard_note(const Row& row, const View& view) {
  return clipboard_note(row, view, wall_ms());
}

std::string peer_name(const View& view, const std::string& id) {
  if (auto it = view.engine.peers.find(id); it != view.engine.peers.end()) return it->second.name;
  if (auto it = view.engine.known.find(id); it != view.engine.known.end()) return it->second.name;
  return "another computer";
}

namespace sharing {

RouteState routing_state(const Routing& r, const View& v) {
  if (r.error) return route::Error{*r.error};
  if (!v.status.connected.contains(r.via)) return route::NotConnected{};
  if (auto it = v.engine.peers.find(r.via); it != v.engine.peers.end() && !it->second.shares_internet)
    return route::NotSharing{};
  return route::Working{};
}

}  // namespace sharing

std::vector<std::string> new_screen_names(const View& v) {
  std::vector<std::string> out;
  for (const auto& [id, made] : v.status.extended) {
    if (made) continue;
    auto it = v.engine.peers.find(id);
    out.push_back(it != v.engine.peers.end() ? it->second.name : std::string("a phone"));
  }
  return out;
}

}  // namespace sk::ui
