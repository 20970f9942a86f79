#pragma once
// Keys by their evdev scan codes. An X keycode is the evdev code plus 8 on every
// server that uses the evdev or libinput drivers, Xvfb and Xwayland included.

#include <cstdint>
#include <optional>

#include "core/config/keys/keys.h"

namespace sk::x11 {

inline constexpr int kEvdevOffset = 8;

// The key of an evdev scan code; none for codes without a key.
std::optional<Key> key_from_evdev(std::uint16_t code);
// The evdev scan code of a key; none for Fn and Unknown.
std::optional<std::uint16_t> evdev_from_key(Key key);

inline std::optional<Key> key_from_keycode(int keycode) {
  if (keycode < kEvdevOffset || keycode > 255) return std::nullopt;
  return key_from_evdev(static_cast<std::uint16_t>(keycode - kEvdevOffset));
}
inline std::optional<int> keycode_from_key(Key key) {
  const auto code = evdev_from_key(key);
  if (!code) return std::nullopt;
  return *code + kEvdevOffset;
}

}  // namespace sk::x11
