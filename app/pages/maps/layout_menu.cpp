// The right-click menu of a computer on the layout map: what can be done with it
// now, or a muted line saying why not or what is under way.

#include <fmt/format.h>

#include "app/pages/maps/layout_map.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"

namespace sk::editor {
namespace {
// An ask counts as pending up to and including 75 s after it was made. At 75,001 ms the entry
// comes back, so an ask that was never answered does not block a new one.
constexpr std::uint64_t kInputAskShownMs = 75'000;

void note(ui::Ui& ui, std::string_view text) { ui.label(text, {.size = 11, .color = ui::theme::e(8)}); }
}  // namespace

// Clicks only fill `out`; nothing is carried out here. Each group below draws itself when its
// conditions hold and then sets shown_any, which decides the separators and the closing line.
void draw_computer_menu(ui::Ui& ui, const ui::View& v, const MenuNode& node, bool can_show_pictures,
                        std::uint64_t now_ms, LayoutMapActions& out) {
  namespace req = ipc::req;
  const std::string& id = node.info->id;
  auto entry = [&](std::string_view text) { return ui.menu_item(text).clicked; };
  const auto* remote = std::get_if<ui::mode::Remote>(&v.engine.mode);
  if (node.is_self) {
    if (!remote) note(ui, "The pointer is here");
    else if (entry("Bring pointer home")) out.requests.emplace_back(req::ReturnHome{});
    return;
  }
  const DeviceInfo* info = node.info;
  // The engine's entry for this computer wins over the node's own copy. `id` still refers to
  // node.info, so node must outlive the call.
  if (auto it = v.engine.peers.find(id); it != v.engine.peers.end()) info = &it->second;
  auto link = v.status.connected.find(id);
  // No link, or a link whose `direct` is anything but true, counts as not direct.
  bool direct = link != v.status.connected.end() && link->second.direct == true;
  // A computer that lists no monitors is watched through its shared screens. The index put in
  // out.watch counts within whichever list was chosen here.
  const auto& watch_list = info->monitors.empty() ? info->shared_screens : info->monitors;
  std::size_t monitors = info->monitors.size();
  bool labs_on = ui::labs_visible(v.config);
  bool shown_any = false;
  // Call it before a group and set shown_any after the group, so that the menu never starts with a
  // separator.
  auto separate = [&] {
    if (shown_any) ui.separator();
  };

  if (remote && remote->target == id) {
    if (entry("Bring pointer home")) out.requests.emplace_back(req::ReturnHome{});
    shown_any = true;
  } else if (node.connected && (monitors > 0 || info->accepts_input)) {
    if (entry("Send pointer")) out.requests.emplace_back(req::GoToPeer{id});
    shown_any = true;
  }

  // A computer with monitors must also be mirroring to be watched; one without monitors need not
  // be.
  if (std::holds_alternative<ui::capture::Ready>(v.status.screen_decode) && can_show_pictures && node.connected &&
      direct && (monitors == 0 || info->mirroring)) {
    separate();
    // Labels count from 1 and indexes from 0: the second of two 1920×1080 screens reads "Watch
    // Screen 2 · 1920×1080" and gives index 1. With one screen or none listed, the single entry
    // gives index 0.
    if (watch_list.size() >= 2) {
      for (std::size_t i = 0; i < watch_list.size(); ++i) {
        const RawRect& r = watch_list[i].rect;
        if (entry(fmt::format("Watch Screen {} \u00B7 {}\u00D7{}", i + 1, r.w, r.h)))
          out.watch = std::pair{id, std::uint32_t(i)};
      }
    } else if (entry("Watch its screen")) {
      out.watch = std::pair{id, 0u};
    }
    shown_any = true;
    // entry() draws the item as well as reading the click, so it has to stay last in the condition
    // or the item would appear when it does not apply.
    if (info->extending && labs_on && entry("Watch a new screen")) out.new_screen = id;
  }

  if ((monitors == 0 || std::holds_alternative<ui::capture::Ready>(v.status.screen_extend)) && node.connected) {
    bool extended = v.status.extended.count(id) > 0;
    // With labs off the offer is hidden, but a computer already in use as a screen keeps its note.
    if (direct && info->takes_screen && (labs_on || extended)) {
      separate();
      if (extended) note(ui, "A screen of this computer's");
      else if (v.status.extend_invites.count(id)) note(ui, "Asked to be a screen");
      else if (entry("Use as a screen")) out.requests.emplace_back(req::InviteExtend{id});
      shown_any = true;
    }
    if (monitors == 0 && !info->accepts_input) {
      separate();
      auto ask = v.status.input_asks.find(id);
      bool asked = false;
      // A refused ask is not pending, so the entry returns at once. The times are unsigned: a
      // clock that reads earlier than asked_ms gives an age of 0 instead of wrapping to a huge
      // one.
      if (ask != v.status.input_asks.end() && !ask->second.refused)
        asked = (now_ms > ask->second.asked_ms ? now_ms - ask->second.asked_ms : 0) <= kInputAskShownMs;
      if (asked) note(ui, "Asked on the phone");
      else if (entry("Mouse & keyboard")) out.requests.emplace_back(req::AskInput{id});
      shown_any = true;
    }
  }

  if (node.connected) {
    separate();
    bool ringing = v.status.ringing.count(id) > 0;
    if (entry(ringing ? "Stop ringing" : "Ring")) out.requests.emplace_back(req::RingPeer{id, !ringing});
    shown_any = true;
  }

  const ui::Row* row = nullptr;
  for (const ui::Row& r : v.rows)
    if (r.id == id) row = &r;
  // The wake entry does not depend on shown_any. The "Away" line is the last resort, for a menu in
  // which no group drew anything and waking is not possible.
  if (row && row->trust && !row->online && row->info && !row->info->wake.empty()) {
    if (v.status.waking.count(id)) note(ui, "Waking\u2026 It connects by itself once it is up.");
    else if (entry("Wake from sleep")) out.requests.emplace_back(req::Wake{id});
  } else if (!shown_any) {
    note(ui, "Away. Its place on the desk is kept for when it is back.");
  }
}

}  // namespace sk::editor
