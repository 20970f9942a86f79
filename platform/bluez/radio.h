#pragma once
// The Bluetooth LE radio over BlueZ on D-Bus: the beacon is served as a GATT application and an
// LE advertisement, others are found through discovery and read over a GATT connection.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/nearby/radio.h"

namespace sk::bluez {

inline constexpr std::string_view kBusThread = "skerrivale-bluetooth-bus";

struct RadioOptions {
  std::optional<std::string> bus_address;  // in place of the system bus
  // How long a connected device may take to show its services: the bus's own reply limit.
  std::chrono::milliseconds resolve_limit = std::chrono::seconds(25);
};

// Connects at once; a radio without a bus fails each setup with why.
std::shared_ptr<windows_nearby::Radio> make_radio(RadioOptions options = {});

}  // namespace sk::bluez
