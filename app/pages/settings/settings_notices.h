#pragma once
// Small buttons and lines the notices borrow. Each writes only into the slot its
// caller owns; the notice turns the answer into a request after drawing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/ui/ui.h"
#include "core/view/view.h"

namespace sk::ui {

namespace settings {
// "Don't send", "Always send" and "Send" (primary).
void crash_report_prompt(Ui& ui, bool& dont_send, bool& always_send, bool& send);
}  // namespace settings

void use_cable_button(Ui& ui, std::optional<std::string>& slot, const std::string& phone);
void not_now_button(Ui& ui, std::optional<std::string>& slot, const std::string& phone);
void dismiss_button(Ui& ui, bool& clicked);
void stop_button(Ui& ui, std::optional<std::pair<std::string, std::uint32_t>>& slot, const std::string& peer,
                 std::uint32_t monitor);
// Nothing for a nudge without a computer; else "Not this one", "Not now" (only
// when ready) and "Pair now" (primary), writing the never slot, the not-now
// flag and the pair slot.
void not_this_one_buttons(Ui& ui, const Nudge& nudge, std::optional<std::string>& never, bool& not_now,
                          std::optional<std::string>& pair);

// "New screen" for the largest index, else "Screen {index + 1}".
std::string screen_label(std::uint32_t index);
// "{screen} watched by {name}".
void watched_screen_title(Ui& ui, std::uint32_t monitor, const std::string& name);
// "just now", "{} seconds ago", then the shared text from 90 seconds.
std::string vouch_age_text(std::uint64_t asked_ms, std::uint64_t now_ms);
void vouched_computer_lines(Ui& ui, const std::string& id, const std::string& name, const Asker& asker,
                            std::uint64_t asked_ms, std::uint64_t now_ms);
// The whole of a small message window; `close` is set by OK.
void message_window_body(Ui& ui, const std::string& message, bool& close);

namespace watch {
// The frame of the watched screen's bar, 10 points left and right and 5 above
// and below the content, which lays itself out (one row).
void bar_frame(Ui& ui, const std::function<void(Ui&)>& content);
}  // namespace watch

}  // namespace sk::ui
