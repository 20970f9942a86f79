#pragma once
// The system's tray icon as the window sees it: made once with a picture and a
// tooltip, given a menu, entries changed in place, picks and clicks reported.
// StatusNotifierItem on a Linux session bus here; Shell_NotifyIconW on Windows.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace sk::tray {

struct MenuEntry {
  enum class Kind : std::uint8_t { Item, Submenu, Separator };
  Kind kind = Kind::Item;
  std::string text;
  bool enabled = true;
  std::string id;  // empty: the entry reports no pick
  std::vector<MenuEntry> children;
  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

class TrayHost {
 public:
  // May be called on a thread of the host's own.
  struct Callbacks {
    std::function<void()> clicked;                 // a left click on the icon
    std::function<void(const std::string&)> picked;  // a menu entry's id
  };
  virtual ~TrayHost() = default;
  // The icon: size x size RGBA pixels, rows from the top.
  virtual Result<void> create(const std::vector<std::uint8_t>& rgba, int size, std::string_view tooltip,
                              Callbacks callbacks) = 0;
  virtual Result<void> set_tooltip(std::string_view text) = 0;
  // A new menu in place of the old one.
  virtual Result<void> set_menu(const std::vector<MenuEntry>& menu) = 0;
  // Entry number `index` in a pre-order walk of the menu (separators counted).
  virtual Result<void> update_entry(std::size_t index, std::string_view text, bool enabled) = 0;
};

// Records what it is asked and lets a test click and pick.
class FakeTrayHost : public TrayHost {
 public:
  struct Log {
    bool created = false;
    std::string tooltip;
    int tooltips_set = 0;
    std::vector<MenuEntry> menu;
    int menus_set = 0;
    int updates = 0;
    bool refuse_tooltip = false;
    bool refuse_create = false;
    Callbacks callbacks;
  };
  explicit FakeTrayHost(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  Result<void> create(const std::vector<std::uint8_t>& rgba, int size, std::string_view tooltip,
                      Callbacks callbacks) override;
  Result<void> set_tooltip(std::string_view text) override;
  Result<void> set_menu(const std::vector<MenuEntry>& menu) override;
  Result<void> update_entry(std::size_t index, std::string_view text, bool enabled) override;

 private:
  std::shared_ptr<Log> log_;
};

// The system's tray icon: the StatusNotifierItem of the session bus, or the
// notification area on Windows; none where it cannot be had.
std::unique_ptr<TrayHost> make_system_tray();

// The entries of a menu in pre-order.
std::vector<MenuEntry*> preorder(std::vector<MenuEntry>& menu);

}  // namespace sk::tray
