#pragma once
// The line that says the clipboard is not shared now: the runtime shows it on the
// clipboard's status line and the window beside each computer.

#include <cstdint>
#include <optional>
#include <string>

namespace sk::shared_clipboard {

struct ClipboardState {
  bool sharing_on = false;
  bool paused_now = false;
  std::uint64_t until_ms = 0;
};

// The window's line for a clipboard that is not shared now, or none.
std::optional<std::string> clipboard_pause_text(const ClipboardState& s);

}  // namespace sk::shared_clipboard
