// What the computer driving this one must know of the desk in front here: a secure
// desk (lock screen, elevation prompt), and whether a terminal is in front so that
// Control stays Control. Also the notice of who typed at the lock screen.

#include "app/runtime/runtime.h"

#include <algorithm>

#include "app/runtime/clipboard/clipboard.h"
#include "app/runtime/features.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/config/config.h"

namespace sk::runtime {

namespace {

using M = protocol::Message;

protocol::DeskKind desk_of(std::uint8_t s) {
  switch (s) {
    case kDeskLockScreen: return protocol::DeskKind::lock_screen;
    case kDeskPrompt: return protocol::DeskKind::prompt;
    default: return protocol::DeskKind::desktop;
  }
}

std::optional<std::string> driver_of(Runtime& rt) {
  std::lock_guard lock(rt.engine_mu);
  return rt.engine.controlled_by;
}

void send_desk(Runtime& rt, const std::string& to, protocol::DeskKind desk) {
  if (!net::send_to_computer(*rt.net, to, M{M::Desk{desk}}))
    log::debug(kTarget, "dropping message for disconnected peer {}", to);
}

// Names gathered while locked are told once the desktop is back.
void lock_screen_notice(Runtime& rt, std::uint8_t s) {
  std::vector<std::string> names;
  {
    std::lock_guard lock(rt.features.typists_mu);
    const bool desktop = s == kDeskDesktop || s == kDeskUnknown;
    rt.features.typists_on = !desktop;
    if (desktop) names = std::exchange(rt.features.typists, {});
  }
  if (names.empty()) return;
  const std::string text =
      fmt::format("While this PC was locked, {} typed at its lock screen", shared_clipboard::join_names(names));
  log::info(kTarget, "{}", text);
  if (rt.platform) {
    rt.platform->write_event_log(text + ".");
    rt.platform->show_notification("skerrivale-lock-screen", "Skerrivale", text, std::nullopt);
  }
  {
    std::lock_guard note(rt.desk_note_mu);
    rt.desk_note_until = rt.clock->now() + std::chrono::seconds(600);
  }
  {
    std::lock_guard view(rt.view_mu);
    rt.status.desk_note = text;
  }
  note_change(rt);
}

void expire_desk_note(Runtime& rt) {
  {
    std::lock_guard lock(rt.desk_note_mu);
    if (!rt.desk_note_until || rt.clock->now() < *rt.desk_note_until) return;
    rt.desk_note_until.reset();
  }
  {
    std::lock_guard view(rt.view_mu);
    rt.status.desk_note.reset();
  }
  note_change(rt);
}

bool is_terminal(Runtime& rt, const std::string& app) {
  if (config::is_default_terminal_app(app)) return true;
  auto same = [&](const std::string& t) { return text::equal_ascii_case(t, app); };
  std::lock_guard lock(rt.config_mu);
  return std::any_of(rt.config.terminal_apps.begin(), rt.config.terminal_apps.end(), same);
}

}  // namespace

void report_desk(Runtime& rt) {
  const std::uint8_t s = rt.platform ? rt.platform->service_link_state() : kDeskUnknown;
  lock_screen_notice(rt, s);
  expire_desk_note(rt);

  const protocol::DeskKind desk = desk_of(s);
  const auto driver = driver_of(rt);
  std::lock_guard lock(rt.desk_report_mu);
  DeskReport& r = rt.desk_report;
  if (r.driver && r.driver == driver) {
    if (r.desk != desk) {
      send_desk(rt, *r.driver, desk);
      r.desk = desk;
    }
    return;
  }
  if (r.driver) {
    if (r.desk != protocol::DeskKind::desktop) send_desk(rt, *r.driver, protocol::DeskKind::desktop);
    r = DeskReport{};
  }
  if (driver && desk != protocol::DeskKind::desktop) {
    send_desk(rt, *driver, desk);
    r = DeskReport{driver, desk};
  }
}

void key_rules_for_front_app(Runtime& rt, std::optional<std::string> app) {
  if (app) {
    rt.login_window_in_front.store(*app == "com.apple.loginwindow");
    // This program's own window in front changes nothing the window shows.
    if (!text::equal_ascii_case(*app, "app.skerrivale.desktop")) {
      bool changed = false;
      {
        std::lock_guard lock(rt.view_mu);
        if (rt.status.last_front_app != app) {
          rt.status.last_front_app = app;
          changed = true;
        }
      }
      if (changed) note_change(rt);
    }
  } else {
    rt.login_window_in_front.store(false);
  }
  const auto driver = driver_of(rt);
  const bool terminal = app && is_terminal(rt, *app);

  std::lock_guard lock(rt.terminal_report_mu);
  TerminalReport& r = rt.terminal_report;
  if (!driver) {
    r.driver.reset();
    return;
  }
  const bool same = r.driver == driver && r.terminal == terminal;
  r.driver = driver;
  r.terminal = terminal;
  if (same) return;
  if (!app)
    log::info(kTarget, "no app in front; Ctrl follows the Cmd/Ctrl swap");
  else if (terminal)
    log::info(kTarget, "{} is a terminal; the Control key stays Control", *app);
  else
    log::info(kTarget, "{} is not a terminal; Ctrl follows the Cmd/Ctrl swap", *app);
  // Sent under the lock, so two callers' reports leave in the order they were made.
  if (!net::send_to_computer(*rt.net, *driver, M{M::TerminalInFront{terminal}}))
    log::debug(kTarget, "dropping message for disconnected peer {}", *driver);
}

}  // namespace sk::runtime
