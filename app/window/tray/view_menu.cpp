/*
 * Turns one View snapshot into the tray's status line, tooltip and item list. Control enters at
 * tray_menu_items, which decides whether a refresh is due, has menu_for and tray_tooltip build the
 * new state from the same snapshot and time, and passes both to apply_menu. The builders read the
 * View without changing it and take the time as now_ms, so tests can choose any moment. Entries
 * carry actions rather than callbacks, and entries that merely change wording keep their action so
 * that the menu can be altered in place.
 */
#include "app/window/tray/view_menu.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/pages/computers/entry_lines.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "core/engine/layout.h"

namespace sk::tray {

namespace {
using ui::theme::e;
using ui::LinkTest;
using ui::LinkTestStage;
namespace capture = ui::capture;

// An id that is not among the peers gives an empty name, so a status line can end after its
// prefix, as in "Pointer on ".
std::string name_in_peers(const ui::View& v, const std::string& id) {
  auto it = v.engine.peers.find(id);
  return it == v.engine.peers.end() ? std::string() : it->second.name;
}

// Points into the View, so the result must not outlive it. Null means the pointer is not on
// another computer.
const std::string* remote_target(const ui::View& v) {
  if (auto* r = std::get_if<ui::mode::Remote>(&v.engine.mode)) return &r->target;
  return nullptr;
}

bool clipboard_paused(const ui::View& v, std::uint64_t now_ms) {
  // A pause ends at its very millisecond: with an end of 1000 it holds at 999 and is over at 1000.
  return v.status.clipboard_paused_until && *v.status.clipboard_paused_until > now_ms;
}

// Peers sorted by name, then id.
std::vector<std::pair<std::string, const DeviceInfo*>> sorted_peers(
    const ui::View& v, const std::function<bool(const std::string&, const DeviceInfo&)>& keep) {
  // The pointers refer to entries of v.engine.peers and are valid as long as the View is left
  // alone.
  std::vector<std::pair<std::string, const DeviceInfo*>> out;
  for (const auto& [id, info] : v.engine.peers)
    if (keep(id, info)) out.emplace_back(id, &info);
  // Ids are map keys and so differ, which settles the order of two computers with the same name
  // and keeps their entries from trading places between refreshes.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.second->name, a.first) < std::tie(b.second->name, b.first);
  });
  return out;
}

// A failed test with an error shows just that error. Otherwise the line joins whatever was
// measured, so a test that got no further than the latency reads "Last test: 4.2 ms round trip".
std::string test_line(const LinkTest& t) {
  if (t.stage == LinkTestStage::failed && t.error) return fmt::format("Last test failed: {}", *t.error);
  std::vector<std::string> parts;
  if (t.latency) parts.push_back(fmt::format("{} round trip", round_trip_text(t.latency->median_ms)));
  // A negative double has no defined conversion to an unsigned integer, so the rate is raised to
  // zero before the cast.
  if (t.download) parts.push_back(fmt::format("{} from it", rate_text(std::uint64_t(std::max(0.0, t.download->bits_per_sec)))));
  if (t.upload) parts.push_back(fmt::format("{} to it", rate_text(std::uint64_t(std::max(0.0, t.upload->bits_per_sec)))));
  if (parts.empty()) return "Last test found nothing";
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : " \u00B7 ") + p;
  return fmt::format("Last test: {}", joined);
}
}  // namespace

// The first rule that fits wins: pointer on another computer, then controlled by one, then sharing
// paused, then nobody connected. So a computer that is being controlled says so even with sharing
// off. No value means there is nothing special to tell, and callers put "Pointer here" in its
// place.
std::optional<std::pair<std::string, ui::Color>> tray_status_text(const ui::View& v) {
  if (const std::string* target = remote_target(v)) {
    std::string prefix = v.engine.locked ? "Pointer locked on " : "Pointer on ";
    return std::pair{prefix + name_in_peers(v, *target), e(14)};
  }
  // An empty controlled_by counts the same as none.
  if (!v.engine.controlled_by || v.engine.controlled_by->empty()) {
    if (v.config.enabled) {
      if (!v.status.connected.empty()) return std::nullopt;
      return std::pair{std::string("Looking for computers"), e(8)};
    }
    return std::pair{std::string("Sharing paused"), e(8)};
  }
  return std::pair{fmt::format("Controlled by {}", name_in_peers(v, *v.engine.controlled_by)), e(12)};
}

std::string tray_tooltip(const ui::View& v, std::uint64_t now_ms) {
  auto line = tray_status_text(v);
  std::string text = line ? line->first : "Pointer here";
  // The end of the pause is dereferenced below, which clipboard_paused has made sure exists. With
  // clipboard sharing off, a running pause is not mentioned.
  if (v.config.share_clipboard && clipboard_paused(v, now_ms))
    return fmt::format("Skerrivale \u00B7 {} \u00B7 clipboard paused until {}", text,
                       ui::format_date_time(*v.status.clipboard_paused_until));
  return fmt::format("Skerrivale \u00B7 {}", text);
}

// Builds one computer's submenu. The link line always comes first, so the submenu has at least one
// child; a finished test's result follows, then the entries that fit an online or a wakeable
// computer. An offline computer that cannot be woken ends there, without a trailing separator.
TrayItem computer_menu_items(const ui::View& v, const ui::Row& row, std::uint64_t now_ms) {
  TrayItem sub{row.name, {}, std::nullopt, true};
  std::string link;
  if (auto l = ui::link_text(row, now_ms)) {
    link = l->first;
  } else if (!row.online && !row.nearby && !row.pending && row.info) {
    link = "not connected";
  } else {
    for (const auto& l2 : ui::card_status_lines(row)) link += (link.empty() ? "" : " \u00B7 ") + l2;
  }
  sub.children.push_back({ui::capitalize_first(link), {}, std::nullopt, false});
  const LinkTest* test = nullptr;
  if (auto it = v.status.link_tests.find(row.id); it != v.status.link_tests.end()) test = &it->second;
  // Any stage other than done or failed counts as still running. It replaces "Test connection"
  // below with a disabled line, so a second test cannot be started from here meanwhile.
  bool test_over = test && (test->stage == LinkTestStage::done || test->stage == LinkTestStage::failed);
  if (test_over) sub.children.push_back({test_line(*test), {}, std::nullopt, false});
  if (row.online) {
    sub.children.push_back(separator());
    // A refusal takes the entry's place as a disabled line giving the reason. menu_for asks the
    // same function when it counts clipboard targets, so the two agree.
    if (auto refusal = ui::clipboard_note(row, v, now_ms)) sub.children.push_back({*refusal, {}, std::nullopt, false});
    else sub.children.push_back({"Send the clipboard", {}, act::SendClipboard{row.id}, true});
    // A computer without monitors still gets this entry if it says it takes files.
    if (row.info && (!row.info->monitors.empty() || row.info->takes_files))
      sub.children.push_back({"Send files\u2026", {}, act::SendFiles{row.id}, true});
    if (test && !test_over) sub.children.push_back({"Testing the connection\u2026", {}, std::nullopt, false});
    else sub.children.push_back({"Test connection", {}, act::TestLink{row.id}, true});
  } else if (row.info && !row.info->wake.empty()) {
    sub.children.push_back(separator());
    if (v.status.waking.count(row.id)) sub.children.push_back({"Waking\u2026", {}, std::nullopt, false});
    else sub.children.push_back({"Wake", {}, act::Wake{row.id}, true});
  }
  return sub;
}

// Builds the whole menu in sections. A section adds its closing separator only when it added
// entries, so the separators pushed here never stand side by side, however many sections are
// empty.
std::vector<TrayItem> menu_for(const ui::View& v, std::uint64_t now_ms) {
  std::vector<TrayItem> items;
  bool sharing = v.config.enabled;
  auto line = tray_status_text(v);
  items.push_back({line ? line->first : "Pointer here", {}, std::nullopt, false});
  items.push_back(separator());

  // Pointer.
  const std::string* target = remote_target(v);
  std::set<std::string> placed = ui::sorted_entries(v);
  // To be offered the pointer, a peer must be in the placed set and also have monitors of its own
  // or accept input.
  auto pointer_peers = sorted_peers(v, [&](const std::string& id, const DeviceInfo& d) {
    return placed.count(id) && (layout::has_own_monitors(d) || d.accepts_input);
  });
  std::size_t before = items.size();
  for (const auto& [id, d] : pointer_peers) {
    // The computer with the pointer keeps its GoTo action and is merely disabled. When the pointer
    // moves from B to C, these entries therefore change text and state but not shape.
    if (target && *target == id) items.push_back({fmt::format("{} \u00B7 pointer here", d->name), {}, act::GoTo{id}, false});
    else items.push_back({fmt::format("Send pointer to {}", d->name), {}, act::GoTo{id}, sharing});
  }
  // Depends on the target alone, so the way home is there even when the target is no longer among
  // the peers listed above.
  if (target) items.push_back({"Bring pointer home", {}, act::Home{}, true});
  if (items.size() > before) items.push_back(separator());

  // Computers.
  int subs = 0, clip_targets = 0;
  for (const auto& row : v.rows) {
    if (!row.trust) continue;
    items.push_back(computer_menu_items(v, row, now_ms));
    ++subs;
    if (row.online && !ui::clipboard_note(row, v, now_ms)) ++clip_targets;
  }
  // With a single target, the entry in that computer's submenu already does the same.
  if (clip_targets >= 2) items.push_back({"Send the clipboard to every computer", {}, act::SendClipboardToAll{}, true});
  if (subs > 0) items.push_back(separator());

  // Screens.
  const Config& c = v.config;
  // Needs screen sharing on, the capture side ready and at least one of the five settings in the
  // last group; a single forward is enough with labs off.
  bool extend_on = c.share_screen && std::holds_alternative<capture::Ready>(v.status.screen_extend) &&
                   (c.labs || c.share_internet || c.internet_via || !c.forwards.empty() || !c.open_ports.empty());
  bool decode = std::holds_alternative<capture::Ready>(v.status.screen_decode);
  auto screen_peers = sorted_peers(v, [&](const std::string& id, const DeviceInfo&) {
    auto it = v.status.connected.find(id);
    return it != v.status.connected.end() && it->second.direct == true;
  });
  before = items.size();
  for (const auto& [id, d] : screen_peers) {
    // An invited computer keeps the same action on a disabled entry, so sending the invite changes
    // the entry in place. A computer already in use as a screen gets no entry here.
    if (extend_on && d->takes_screen && !v.status.extended.count(id)) {
      if (v.status.extend_invites.count(id))
        items.push_back({fmt::format("Asked {} to be a screen", d->name), {}, act::UseAsScreen{id}, false});
      else items.push_back({fmt::format("Use {} as a screen", d->name), {}, act::UseAsScreen{id}, true});
    }
    if (decode && d->extending && !d->monitors.empty()) {
      // Stopping is BeScreenFor without an id. The action differs from the one that starts it, so
      // this switch changes the menu's shape.
      if (v.status.driver == id)
        items.push_back({fmt::format("Stop being a screen for {}", d->name), {}, act::BeScreenFor{}, true});
      else items.push_back({fmt::format("Be a screen for {}", d->name), {}, act::BeScreenFor{id}, true});
    }
  }
  if (items.size() > before) items.push_back(separator());

  // Clipboard.
  if (c.share_clipboard) {
    if (clipboard_paused(v, now_ms)) {
      items.push_back({fmt::format("Clipboard paused until {}", ui::format_date_time(*v.status.clipboard_paused_until)),
                       {}, std::nullopt, false});
      // PauseClipboard without minutes means resume. The minutes are part of the id, which keeps
      // this entry and the 15 and 60 minute ones apart when picked.
      items.push_back({"Resume the clipboard now", {}, act::PauseClipboard{}, true});
    } else {
      items.push_back({"Pause the clipboard for 15 minutes", {}, act::PauseClipboard{15}, true});
      items.push_back({"Pause the clipboard for an hour", {}, act::PauseClipboard{60}, true});
    }
  }
  // Both wordings share one action, so toggling needs no new menu.
  items.push_back({sharing ? "Pause sharing" : "Resume sharing", {}, act::TogglePause{}, true});
  items.push_back({"Open Skerrivale", {}, act::Open{}, true});
  items.push_back({"Save a report to Downloads", {}, act::Report{}, true});
  items.push_back({"Quit Skerrivale", {}, act::Quit{}, true});
  return items;
}

void tray_menu_items(TrayState& state, const std::shared_ptr<const ui::View>& view,
                     std::chrono::steady_clock::time_point now, std::uint64_t now_ms) {
  if (!state.icon || !view) return;
  // The snapshot is told apart by address alone. An unchanged one is still redone after a second
  // because some texts depend on the time, such as a clipboard pause running out. The check that
  // now is not earlier than the last refresh keeps an earlier time from holding refreshes back.
  if (state.last_view == view.get() && state.last_refresh && now >= *state.last_refresh &&
      now - *state.last_refresh < std::chrono::seconds(1))
    return;
  state.last_view = view.get();
  state.last_refresh = now;
  apply_menu(state, menu_for(*view, now_ms), tray_tooltip(*view, now_ms));
}

}  // namespace sk::tray
