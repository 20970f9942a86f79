/*
 * Wraps values in the message and event types, so that engine code can queue them in one short
 * call. A message built here still needs an address: to() names one computer, while callers write
 * E::ToAll themselves.
 */
#pragma once
// Small builders of the messages and events the engine emits.

#include <optional>
#include <string>

#include "core/engine/state.h"

namespace sk::engine {

inline constexpr const char* kLogTarget = "skerrivale_core::engine";

using M = protocol::Message;
using E = EngineEvent;

// The text is optional; without it only the key's code and direction travel.
inline M key_message(std::uint8_t code, bool down, std::optional<std::string> text = std::nullopt) {
  return M::Key{key_from_code(code), down, std::move(text)};
}
inline M button_message(std::uint8_t button, bool down) {
  return M::MouseButton{mouse_button_from_code(button), down};
}
inline M layout_message(const Layout& l) { return M::Layout{l}; }
inline M device_message(const DeviceInfo& d) { return M::DeviceInfo{d}; }

inline E to(const std::string& id, M m) { return E::ToComputer{id, std::move(m)}; }
inline E inject(InjectEvent e) { return E::Inject{std::move(e)}; }

}  // namespace sk::engine
