#pragma once
// The notices above the computers list: their frame, the skeleton every body
// starts with, and the bodies of the problems, offers and activities. Buttons
// fill the strip's slots; the window sends what they say after the frame.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/ui.h"
#include "app/ipc/request.h"
#include "core/view/view.h"

namespace sk::ui::notices {

struct StripSlots {
  bool crash_discard = false, crash_always = false, crash_send = false;
  bool dismiss_action_error = false;
  bool dismiss_cable_failure = false;
  std::optional<std::string> cable_use, cable_not_now;
  std::optional<std::pair<std::string, std::uint32_t>> stop;
  bool ask_permissions = false;  // sent as soon as the frame is drawn
};

// The framed card of one notice in its accent colour, then 8 points of space.
void notice_frame(Ui& ui, Color accent, std::string_view id, const std::function<void(Ui&)>& body);
// Full width, 3 points between items, the title in the accent colour.
void notice_skeleton(Ui& ui, std::string_view title, Color accent);
// A left group, then a right group hugging the right edge; the right group
// takes a row of its own when both do not fit.
void button_row(Ui& ui, const std::function<void(Ui&)>& left, const std::function<void(Ui&)>& right);

std::string action_error_title(const ActionError& e);
std::string action_error_hint(const ActionError& e);
std::string crash_sentence(std::uint64_t waiting);

// The notices from the permission one to the waking one, in the strip's order;
// `pairing` draws the pairing prompts and `nudge` the nudge notice at their places.
void draw_notices(Ui& ui, const View& v, std::set<std::string>& declined_cables, StripSlots& slots,
                  const std::function<void(Ui&)>& pairing, const std::function<void(Ui&)>& nudge);

// What the slots send after the frame; a cable answered "Not now" joins the declined ones.
std::vector<ipc::Request> strip_requests(const StripSlots& slots, std::set<std::string>& declined_cables);

}  // namespace sk::ui::notices
