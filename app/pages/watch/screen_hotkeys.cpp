/*
 * Works out which hotkey would stop this computer being a screen for its driver, and gives that
 * chord as text. `stop_screen_chord` goes through the configured hotkeys and then the built-in
 * ones, asking `hotkey_ends_screen` about each; for next_driver that depends on the order from
 * `next_driver_order`. Everything is computed from the `View` on each call, with no state kept.
 */
#include "app/pages/watch/screen_hotkeys.h"

#include <algorithm>

#include "core/hotkeys/labels.h"

namespace sk::ui {

std::vector<std::string> next_driver_order(const View& v) {
  std::vector<std::pair<std::string, std::string>> order;  // (name, id)
  for (const auto& [id, info] : v.engine.peers) {
    if (!info.extending) continue;
    auto link = v.status.connected.find(id);
    if (link == v.status.connected.end() || link->second.direct != true) continue;
    order.emplace_back(info.name, id);
  }
  // Pairs compare by name and then by id, so computers with equal names still get a fixed order.
  std::sort(order.begin(), order.end());
  std::vector<std::string> ids;
  for (auto& [name, id] : order) ids.push_back(std::move(id));
  return ids;
}

bool hotkey_ends_screen(const std::string& driver, const View& v, const Hotkey& hotkey) {
  const HotkeyAction& a = hotkey.action;
  switch (a.kind) {
    case HotkeyAction::Kind::driver: return !a.computer || *a.computer == driver;
    case HotkeyAction::Kind::next_driver: {
      auto order = next_driver_order(v);
      // Only the last in the order has nowhere further to go: with {y, x}, x ends and y passes on
      // to x. A driver missing from a non-empty order gets false.
      return order.empty() || order.back() == driver;
    }
    default: return false;
  }
}

namespace watch {

std::optional<std::string> stop_screen_chord(const View& v) {
  if (!v.status.driver) return std::nullopt;
  const std::string& driver = *v.status.driver;
  const auto& list = v.config.hotkeys;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The first entry with a chord owns it, so a later duplicate is skipped even when the earlier
    // one does something else.
    bool repeated = std::any_of(list.begin(), list.begin() + std::ptrdiff_t(i),
                                [&](const Hotkey& h) { return h.chord == list[i].chord; });
    if (!repeated && hotkey_ends_screen(driver, v, list[i])) return hotkey::chord_text(list[i].chord, v.facts.os);
  }
  const Hotkey built_in[] = {
      {{.control = true, .alt = true, .key = Key::F12}, HotkeyAction::simple(HotkeyAction::Kind::next_driver)},
      {{.control = true, .alt = true, .key = Key::End}, HotkeyAction::simple(HotkeyAction::Kind::send_ctrl_alt_del)},
  };
  for (const Hotkey& h : built_in) {
    // A configured hotkey replaces the built-in with the same chord, whatever its action.
    bool taken = std::any_of(list.begin(), list.end(), [&](const Hotkey& x) { return x.chord == h.chord; });
    if (!taken && hotkey_ends_screen(driver, v, h)) return hotkey::chord_text(h.chord, v.facts.os);
  }
  return std::nullopt;
}

}  // namespace watch
}  // namespace sk::ui
