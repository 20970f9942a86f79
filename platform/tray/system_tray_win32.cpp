#include "platform/tray/host.h"

#include "core/base/log.h"
#include "platform/windows/shell/tray_win32.h"

namespace sk::tray {

std::unique_ptr<TrayHost> make_system_tray() {
  auto tray = windows::NotifyIconTray::open();
  if (!tray) {
    log::warn("skerrivale::ui", "no tray icon: {}", tray.error().to_string());
    return nullptr;
  }
  return std::move(*tray);
}

}  // namespace sk::tray
