#include "platform/tray/host.h"

namespace sk::tray {

namespace {
void walk(std::vector<MenuEntry>& menu, std::vector<MenuEntry*>& out) {
  for (auto& e : menu) {
    out.push_back(&e);
    walk(e.children, out);
  }
}
}  // namespace

std::vector<MenuEntry*> preorder(std::vector<MenuEntry>& menu) {
  std::vector<MenuEntry*> out;
  walk(menu, out);
  return out;
}

Result<void> FakeTrayHost::create(const std::vector<std::uint8_t>& rgba, int size, std::string_view tooltip,
                                  Callbacks callbacks) {
  if (log_->refuse_create) return Error("no status notifier host on the session bus");
  if (rgba.size() != std::size_t(size) * std::size_t(size) * 4) return Error("the icon's picture has the wrong size");
  log_->created = true;
  log_->tooltip = std::string(tooltip);
  log_->callbacks = std::move(callbacks);
  return {};
}

Result<void> FakeTrayHost::set_tooltip(std::string_view text) {
  ++log_->tooltips_set;
  if (log_->refuse_tooltip) return Error("the tooltip was refused");
  log_->tooltip = std::string(text);
  return {};
}

Result<void> FakeTrayHost::set_menu(const std::vector<MenuEntry>& menu) {
  ++log_->menus_set;
  log_->menu = menu;
  return {};
}

Result<void> FakeTrayHost::update_entry(std::size_t index, std::string_view text, bool enabled) {
  auto all = preorder(log_->menu);
  if (index >= all.size()) return Error("no such menu entry");
  ++log_->updates;
  all[index]->text = std::string(text);
  all[index]->enabled = enabled;
  return {};
}

}  // namespace sk::tray
