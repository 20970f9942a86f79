/*
 * Turns the clipboard state into one status line; sharing switched off wins over a pause, and
 * otherwise there is no line.
 */
#include "app/ui/pause_text.h"

#include <fmt/format.h>

#include "app/ui/texts.h"

namespace sk::shared_clipboard {

std::optional<std::string> clipboard_pause_text(const ClipboardState& s) {
  if (!s.sharing_on) return "Clipboard sharing is off on this computer";
  if (s.paused_now) return fmt::format("Clipboard sharing is paused here until {}", ui::format_date_time(s.until_ms));
  return std::nullopt;
}

}  // namespace sk::shared_clipboard
