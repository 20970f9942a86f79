#include "platform/windows/shell/tray_menu.h"

namespace sk::windows {

namespace {

template <typename Entry>
Entry* walk(std::vector<Entry>& menu, std::size_t& left) {
  for (auto& e : menu) {
    if (left == 0) return &e;
    --left;
    if (auto* found = walk(e.children, left)) return found;
  }
  return nullptr;
}

}  // namespace

tray::MenuEntry* menu_entry_at(std::vector<tray::MenuEntry>& menu, std::size_t index) {
  return walk(menu, index);
}

std::size_t menu_walk_size(const std::vector<tray::MenuEntry>& menu) {
  std::size_t n = 0;
  for (const auto& e : menu) n += 1 + menu_walk_size(e.children);
  return n;
}

std::string picked_id(const std::vector<tray::MenuEntry>& menu, unsigned command) {
  if (command == 0) return {};
  std::size_t left = command - 1;
  const auto* e = walk(const_cast<std::vector<tray::MenuEntry>&>(menu), left);
  if (!e || e->kind != tray::MenuEntry::Kind::Item || !e->enabled) return {};
  return e->id;
}

std::string menu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '&') out.push_back('&');
  }
  return out;
}

}  // namespace sk::windows
