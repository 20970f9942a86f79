#pragma once
// Hotkeys: a chord (one key with a set of held modifiers) bound to an action of
// the pointer-sharing engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/keys/keys.h"

namespace sk {

enum class Direction : std::uint8_t { left, right, up, down };

struct Chord {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool meta = false;
  Key key = Key::Unknown;

  friend bool operator==(const Chord&, const Chord&) = default;
};

struct HotkeyAction {
  // The variant number is its position; the names are also the JSON names.
  enum class Kind : std::uint8_t {
    home,
    go_to,
    direction,
    next,
    lock,
    pause,
    driver,
    next_driver,
    send_ctrl_alt_del,
  };

  Kind kind = Kind::home;
  // go_to: the computer id (always present). driver: the computer id, or none
  // to stop being a screen. Unused by the other kinds.
  std::optional<std::string> computer;
  Direction direction = Direction::left;  // only for Kind::direction

  static HotkeyAction simple(Kind kind) { return HotkeyAction{kind, std::nullopt, Direction::left}; }
  static HotkeyAction go_to(std::string id) { return HotkeyAction{Kind::go_to, std::move(id), Direction::left}; }
  static HotkeyAction towards(Direction d) { return HotkeyAction{Kind::direction, std::nullopt, d}; }
  static HotkeyAction driver(std::optional<std::string> id) {
    return HotkeyAction{Kind::driver, std::move(id), Direction::left};
  }

  friend bool operator==(const HotkeyAction& a, const HotkeyAction& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::go_to:
      case Kind::driver: return a.computer == b.computer;
      case Kind::direction: return a.direction == b.direction;
      default: return true;
    }
  }
};

struct Hotkey {
  Chord chord;
  HotkeyAction action;

  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

inline constexpr int kHotkeyActionKindCount = 9;

std::string_view hotkey_action_name(HotkeyAction::Kind kind);  // "home", "go_to", ...
std::string_view direction_name(Direction d);                   // "left", ...

namespace config {

// An independent copy of the same length and order.
std::vector<Hotkey> clone_hotkeys(const std::vector<Hotkey>& hotkeys);

}  // namespace config
}  // namespace sk
