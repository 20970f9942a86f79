#include "app/clipboard/clipboard.h"
#include "app/clipboard/system_open.h"
#include "core/base/log.h"
#include "platform/sim/sim_clipboard.h"
#include "platform/windows/clipboard/clipboard_win32.h"

namespace sk::clipboard {

namespace {
constexpr const char* kTarget = "skerrivale::clipboard";
}  // namespace

// Windows has one clipboard per session: the display name has no meaning here.
std::shared_ptr<Backend> open_system_clipboard(const std::string&, bool in_memory, std::uint64_t max_item_mb) {
  if (!in_memory) {
    auto w = windows::Win32Clipboard::open(item_limit_bytes(max_item_mb));
    if (w) return std::shared_ptr<Backend>(std::move(*w));
    log::warn(kTarget, "sharing the clipboard without the desktop's: {}", w.error().to_string());
  }
  return std::make_shared<sim::SimClipboard>();
}

}  // namespace sk::clipboard
