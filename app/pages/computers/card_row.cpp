// The card's action row, the Watch submenu and the computer's More menu. Each
// choice is written into the frame's CardActions; nothing is sent from here.

#include <algorithm>

#include <fmt/format.h>

#include "app/pages/computers/computers.h"
#include "app/pages/computers/entry_lines.h"
#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/pages/view_texts.h"
#include "app/ui/widgets.h"

namespace sk::ui::computers {
namespace {
using theme::e;

constexpr std::uint64_t kInputAskShownMs = 75'000;
constexpr std::string_view kRelayHint = "Through the meeting point: a smaller, slower picture until a direct path is found";

void grey_note(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(9)}); }

Response small_button(Ui& ui, std::string_view text, std::string_view hover = {}) {
  Response r = widgets::button(ui, text, true, false);
  ui.hover_text(r, hover);
  return r;
}

bool direct_link(const Row& row) { return row.online && row.link && row.link->direct == true; }
}  // namespace

std::string watch_entry_text(const ScreenEntry& s) {
  std::string label = s.number == kNewScreen ? std::string("New screen") : fmt::format("Screen {}", std::uint64_t(s.number) + 1);
  return fmt::format("{} \u00B7 {}\u00D7{}", label, s.width, s.height);
}

void watch_screens_menu(Ui& ui, const std::vector<ScreenEntry>& screens, const Row& row, bool can_ask_new_screen,
                        const View& view, CardActions& out) {
  for (const ScreenEntry& s : screens)
    if (ui.menu_item(watch_entry_text(s)).clicked) out.watch = std::pair{row.id, s.number};
  if (can_ask_new_screen && labs_visible(view.config)) {
    ui.separator();
    Response r = ui.menu_item("New screen");
    ui.hover_text(r, "Ask it to make a screen this computer's size and watch that: a second monitor for it, drawn here");
    if (r.clicked) out.new_screen = row.id;
  }
}

void card_actions_row(Ui& ui, const CardInput& in, CardActions& out) {
  const Row& row = in.row;
  const Status& s = in.view.status;
  const RowFlags& f = in.state.flags;
  ui.style().item_spacing.x = 6;
  ui.style().button_padding = {9, 3};

  if (f.offers_watch) {
    bool watched0 = in.watched && in.watched->first == row.id && in.watched->second == 0;
    if (in.state.screens.size() >= 2 || f.can_ask_new_screen) {
      Response r = ui.menu_button(
          "Watch",
          [&](Ui& m) { watch_screens_menu(m, in.state.screens, row, f.can_ask_new_screen, in.view, out); },
          {.size = 11.5f});
      if (f.relayed) ui.hover_text(r, kRelayHint);
    } else if (watched0) {
      if (small_button(ui, "Show", "Bring the window this screen is in forward").clicked) out.watch = std::pair{row.id, 0u};
    } else {
      std::string_view hover = f.relayed ? kRelayHint
                               : f.mirrors ? std::string_view()
                                           : std::string_view("Ask for the phone's screen. Its owner agrees on the phone.");
      if (small_button(ui, "Watch", hover).clicked) out.watch = std::pair{row.id, 0u};
    }
  }

  bool extend_ready = std::holds_alternative<capture::Ready>(s.screen_extend);
  bool extended = s.extended.count(row.id) > 0;
  if ((f.is_phone || extend_ready) && f.takes_screen && direct_link(row) &&
      (labs_visible(in.view.config) || extended)) {
    if (extended) {
      grey_note(ui, "a screen of this computer's");
    } else if (s.extend_invites.count(row.id)) {
      grey_note(ui, "asked to be a screen");
    } else {
      std::string_view hover =
          f.is_phone ? "Make a screen its size and show it there: a second monitor for this computer, drawn on the "
                       "phone. Nothing to tap there while Skerrivale is open on it; a notification when it is not."
                     : "Make a screen its size and show it there, full screen: a second monitor for this computer. It "
                       "opens by itself, with nothing to answer on that computer.";
      if (small_button(ui, "Use as a screen", hover).clicked) out.invite_extend = row.id;
    }
  }

  if (f.is_phone && row.online) {
    auto peer = in.view.engine.peers.find(row.id);
    bool wants = peer == in.view.engine.peers.end() || (peer->second.monitors.empty() && !peer->second.accepts_input);
    if (wants) {
      auto ask = s.input_asks.find(row.id);
      bool asked = false;
      if (ask != s.input_asks.end() && !ask->second.refused) {
        std::uint64_t age = in.now_ms > ask->second.asked_ms ? in.now_ms - ask->second.asked_ms : 0;
        asked = age <= kInputAskShownMs;
      }
      if (asked) {
        grey_note(ui, "Asked on the phone");
      } else if (small_button(ui, "Mouse & keyboard",
                              "Ask the phone to let this computer's mouse and keyboard work on it. Its owner turns "
                              "that on in Skerrivale on the phone, with Android's settings one tap behind.")
                     .clicked) {
        out.ask_input = row.id;
      }
    }
  }

  if (row.trust && !row.online && row.info && !row.info->wake.empty()) {
    if (s.waking.count(row.id)) {
      grey_note(ui, "Waking\u2026");
    } else {
      bool wired = std::any_of(row.info->wake.begin(), row.info->wake.end(), [](const Wake& w) { return w.wired; });
      std::string_view hover = wired ? "Send it a wake-up on its network, from here and from the computers connected "
                                       "to this one. It wakes if it is set up to be woken from the network."
                                     : "Send it a wake-up on its network. It is only on Wi-Fi, which hardly ever "
                                       "wakes a computer.";
      if (small_button(ui, "Wake", hover).clicked) out.wake = row.id;
    }
  }

  if (!row.pending) {
    if (!row.needs_update && ((row.nearby && !row.trust) || row.dropped_us)) {
      if (widgets::button(ui, "Pair", true, true).clicked) out.pair = row.id;
    }
  } else if (*row.pending == Pending::Request) {
    if (small_button(ui, "Cancel").clicked) out.cancel_pending = row.id;
  }
}

void computer_more_menu(Ui& ui, const CardInput& in, const std::vector<std::string>& lines, CardActions& out) {
  const Row& row = in.row;
  const View& v = in.view;
  bool routed = v.status.routing && v.status.routing->via == row.id;
  bool internet = routed || (row.info && row.info->shares_internet);
  bool ringing = v.status.ringing.count(row.id) > 0;
  auto entry = [&](std::string_view text, std::string_view hover, bool enabled = true) {
    Response r = ui.menu_item(text, enabled);
    ui.hover_text(r, hover);
    return r.clicked;
  };

  ui.submenu("Info", [&](Ui& m) { ui::info_lines(m, lines); });
  ui.submenu("History", [&](Ui& m) { peer_history_menu(m, v, row.id, out.show_all_connections, in.now_ms); });
  if (internet && !routed &&
      entry("Use its internet connection", "Send this computer's internet traffic through it: the web sees you where "
                                           "that computer is, and its network is in reach"))
    out.route_internet = std::optional<std::string>(row.id);
  if (internet && routed && entry("Stop using its internet connection", "This computer's internet traffic goes its own way again"))
    out.route_internet = std::optional<std::string>();
  if (row.online && !ringing &&
      entry("Ring", "Make it sound and flash for half a minute, so you can tell which one it is"))
    out.ring = std::pair{row.id, true};
  if (row.online && ringing && entry("Stop ringing", "Stop the sound and the flashing")) out.ring = std::pair{row.id, false};
  if (row.online && row.info && row.info->os == Os::Windows &&
      entry("Send Ctrl+Alt+Del", "Takes the pointer there and presses Ctrl+Alt+Del: its lock screen, or the menu with "
                                 "Lock and Task Manager"))
    out.ctrl_alt_del = row.id;
  if (row.online && entry("Test connection", "How fast and how steady the link to it is, each way, on the map"))
    out.test_link = row.id;
  if (row.online) {
    auto reason = clipboard_note(row, v, in.now_ms);
    Response r = ui.menu_item("Send the clipboard", !reason);
    if (reason) ui.disabled_hover_text(r, *reason);
    else ui.hover_text(r, "What is copied here goes there now, ready to paste, without the pointer going over");
    if (r.clicked && !reason) out.send_clipboard = row.id;
  }
  if (row.online && row.info && (!row.info->monitors.empty() || row.info->takes_files) &&
      entry("Send files\u2026", "Choose files to send it. They land in its Downloads folder."))
    out.send_files_to = row.id;
  if (row.trust && entry("Forget\u2026", {})) out.forget = std::optional<std::string>(row.id);
}

}  // namespace sk::ui::computers
