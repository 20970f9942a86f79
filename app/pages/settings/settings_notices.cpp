#include "app/pages/settings/settings_notices.h"

#include <fmt/format.h>

#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "core/config/identity.h"

namespace sk::ui {

using theme::e;

void settings::crash_report_prompt(Ui& ui, bool& dont_send, bool& always_send, bool& send) {
  if (widgets::button(ui, "Don't send", true, false).clicked) dont_send = true;
  Response always = widgets::button(ui, "Always send", true, false);
  ui.hover_text(always, "Send this, and any later crash by itself. Settings \u2192 Help turns it off.");
  if (always.clicked) always_send = true;
  if (widgets::button(ui, "Send", true, true).clicked) send = true;
}

void use_cable_button(Ui& ui, std::optional<std::string>& slot, const std::string& phone) {
  if (widgets::button(ui, "Use the cable", true, false).clicked) slot = phone;
}

void not_now_button(Ui& ui, std::optional<std::string>& slot, const std::string& phone) {
  if (widgets::button(ui, "Not now", true, false).clicked) slot = phone;
}

void dismiss_button(Ui& ui, bool& clicked) {
  if (widgets::button(ui, "Dismiss", true, false).clicked) clicked = true;
}

void stop_button(Ui& ui, std::optional<std::pair<std::string, std::uint32_t>>& slot, const std::string& peer,
                 std::uint32_t monitor) {
  if (widgets::button(ui, "Stop", true, false).clicked) slot = std::pair{peer, monitor};
}

void not_this_one_buttons(Ui& ui, const Nudge& nudge, std::optional<std::string>& never, bool& not_now,
                          std::optional<std::string>& pair) {
  if (!nudge.id) return;
  if (widgets::button(ui, "Not this one", true, false).clicked) never = *nudge.id;
  if (nudge.ready && widgets::button(ui, "Not now", true, false).clicked) not_now = true;
  if (widgets::button(ui, "Pair now", true, true).clicked) pair = *nudge.id;
}

std::string screen_label(std::uint32_t index) {
  if (index == 4294967295u) return "New screen";
  return fmt::format("Screen {}", std::uint64_t(index) + 1);
}

void watched_screen_title(Ui& ui, std::uint32_t monitor, const std::string& name) {
  widgets::small_secondary_text(ui, fmt::format("{} watched by {}", screen_label(monitor), name));
}

std::string vouch_age_text(std::uint64_t asked_ms, std::uint64_t now_ms) {
  std::uint64_t elapsed = now_ms > asked_ms ? now_ms - asked_ms : 0;
  if (elapsed < 5000) return "just now";
  if (elapsed < 90000) return fmt::format("{} seconds ago", elapsed / 1000);
  return format_ago(asked_ms, now_ms);
}

void vouched_computer_lines(Ui& ui, const std::string& id, const std::string& name, const Asker& asker,
                            std::uint64_t asked_ms, std::uint64_t now_ms) {
  ui.label(fmt::format("{} \u00B7 key {}", name, identity::short_id(id)),
           {.size = 11.5f, .family = Family::Semibold, .color = e(7)});
  widgets::small_hint_text(ui, fmt::format("Introduced by {}, {}", asker.introduced_by.value_or("another computer"),
                                           vouch_age_text(asked_ms, now_ms)));
}

void message_window_body(Ui& ui, const std::string& message, bool& close) {
  ui.add_space(8);
  ui.label(message, {.wrap = true});
  ui.add_space(12);
  if (ui.button("OK").clicked) close = true;
}

void watch::bar_frame(Ui& ui, const std::function<void(Ui&)>& content) {
  Vec2 size = ui.measure(content);
  Response r = ui.allocate(size + Vec2{20, 10}, Sense::Hover, "watch bar");
  if (ui.measuring()) return;
  // The bar is what a frameless screen window is moved by.
  ui.drag_area(r.rect);
  Painter p = ui.painter();
  p.fill_rect(r.rect, e(2), 8);
  p.stroke_rect(r.rect, e(5), 8, 1);
  ui.child({r.rect.min + Vec2{10, 5}, r.rect.max - Vec2{10, 5}}, content);
}

}  // namespace sk::ui
