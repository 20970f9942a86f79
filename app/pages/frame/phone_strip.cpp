/*
 * Draws what a watched phone's owner still has to allow: the line about tapping and typing, and
 * the line shown while its screen is awaited. The first looks up the phone's ask in the view and
 * shows a refusal, a wait or an offer. A click only raises the caller's flag, which the caller
 * must clear.
 */
#include "app/pages/frame/phone_strip.h"

#include <fmt/format.h>

#include "app/ui/texts.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace sk::ui {

using theme::e;

namespace {

void grey(Ui& ui, std::string_view text) { ui.label(text, {.size = 11.5f, .color = e(9)}); }

void ask_button(Ui& ui, std::string_view text, bool& clicked) {
  Response b = widgets::button(ui, text, true, false);
  ui.hover_text(b, "Ask the phone to let this computer's mouse and keyboard work on it. Its owner turns that on in "
                   "Skerrivale on the phone, with Android's settings one tap behind.");
  // A measuring pass may come before the real draw, so the click counts only in the latter.
  if (b.clicked && !ui.measuring()) clicked = true;
}

}  // namespace

void phone_control_strip(Ui& ui, const PhoneStripContext& ctx, std::uint64_t now_ms) {
  const auto& asks = ctx.view.status.input_asks;
  if (auto it = asks.find(ctx.id); it != asks.end()) {
    const InputAsk& ask = it->second;
    // Tested before the age, so a refusal stays on show however old the ask is.
    if (ask.refused) {
      widgets::small_text(ui, capitalize_first(*ask.refused), e(12));
      ask_button(ui, "Ask again", ctx.clicked);
      return;
    }
    // Unsigned, so an ask stamped later than now would wrap to a huge age and look expired; it
    // counts as age 0 instead.
    std::uint64_t elapsed = now_ms > ask.asked_ms ? now_ms - ask.asked_ms : 0;
    // 75'000 still waits; 75'001 falls through to the offer below.
    if (elapsed <= kInputAskWaitMs) {
      grey(ui, fmt::format("Asked {} to let this computer tap and type on it. Its owner turns that on in Skerrivale "
                           "on the phone.",
                           ctx.name));
      return;
    }
  }
  grey(ui, "To tap and type here, turn on Let computers use this phone in Skerrivale on the phone.");
  ask_button(ui, "Ask on the phone", ctx.clicked);
}

void phone_control_strip(Ui& ui, const PhoneStripContext& ctx) { phone_control_strip(ui, ctx, wall_ms()); }

void screen_wait_line(Ui& ui, const std::string& name, bool must_allow) {
  ui.horizontal([&](Ui& row) {
    widgets::spinner(row);
    row.add_space(6);
    widgets::small_secondary_text(row, fmt::format("Asking {} for its screen", name));
    if (must_allow) {
      row.add_space(4);
      grey(row, "Its owner has to allow this on the phone.");
    }
  });
}

}  // namespace sk::ui
