/*
 * Draws two small controls and builds one JSON value from the arguments alone; a click leaves
 * through the caller's flag or as a request sent at once.
 */
#include "app/pages/settings/small_blocks.h"

#include <fmt/format.h>

#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace sk::ui {

void history_clear_button(Ui& ui, bool& clear) {
  // Set only, never cleared here, so the caller has to reset the flag once it has acted on it.
  if (widgets::button(ui, "Clear", true, false).clicked) clear = true;
}

void cable_phones_row(Ui& ui, std::uint64_t phones, core::CoreHandle& core) {
  ui.horizontal([&](Ui& row) {
    widgets::small_text(row,
                        phones == 1 ? std::string("1 phone uses the cable by itself when plugged in")
                                    : fmt::format("{} phones use the cable by themselves when plugged in", phones),
                        theme::e(14));
    Response forget = widgets::button(row, "Forget", true, false);
    row.hover_text(forget, "Each phone shows its files again when plugged in, and is offered Use the cable rather than "
                           "switched without asking.");
    // The request goes out from inside the drawing code, so a measuring run of the row must not
    // send it as well.
    if (forget.clicked && !row.measuring()) core::send_request(core, ipc::req::ForgetCablePhones{});
  });
}

json::Content demo_monitors_json(std::uint32_t width, std::uint32_t height) {
  using O = json::Content::Object;
  O rect{{"x", 0}, {"y", 0}, {"w", std::uint64_t(width)}, {"h", std::uint64_t(height)}};
  return O{{"name", ""}, {"rect", std::move(rect)}, {"primary", true}};
}

}  // namespace sk::ui
