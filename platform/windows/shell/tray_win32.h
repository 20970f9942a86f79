#pragma once
// The tray icon through Shell_NotifyIconW: a hidden window on a thread of its own
// ("skerrivale-tray") takes the icon's clicks, shows the menu and reports picks.
// The icon comes back by itself when Explorer restarts.

#include <memory>

#include "platform/tray/host.h"

namespace sk::windows {

class NotifyIconTray : public tray::TrayHost {
 public:
  static Result<std::unique_ptr<NotifyIconTray>> open();
  ~NotifyIconTray() override;  // takes the icon away

  Result<void> create(const std::vector<std::uint8_t>& rgba, int size, std::string_view tooltip,
                      Callbacks callbacks) override;
  Result<void> set_tooltip(std::string_view text) override;
  Result<void> set_menu(const std::vector<tray::MenuEntry>& menu) override;
  Result<void> update_entry(std::size_t index, std::string_view text, bool enabled) override;

  // Takes the icon off the tray now.
  Result<void> remove();

  struct Impl;

 private:
  explicit NotifyIconTray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sk::windows
