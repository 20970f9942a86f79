#pragma once
// The Bluetooth beacon as the endpoint's discovery task and the platform see it; the
// platform supplies one (platform/nearby over BlueZ here).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/kit/channel.h"
#include "core/net/trust/bluetooth.h"
#include "core/net/events.h"

namespace sk {

// What the beacon says of itself, for the window.
struct BeaconStatus {
  enum class State : std::uint8_t { Ready = 0, Off = 1, Unavailable = 2 };
  State state = State::Off;
  std::string text;  // why, when unavailable
  friend bool operator==(const BeaconStatus&, const BeaconStatus&) = default;
};

// This computer's Bluetooth LE beacon: advertises the offer and hands every computer it sees
// into the sighting channel, dropping a sighting that finds the channel full.
class BluetoothBeacon {
 public:
  virtual ~BluetoothBeacon() = default;
  virtual BeaconStatus status() const = 0;
  // A beacon already running goes on with its own offer and channel and lets these go.
  virtual Result<void> start(net::BluetoothOffer offer, kit::Sender<net::Discovered> sightings) = 0;
  virtual void set_beacon_payload(net::BluetoothOffer offer) = 0;
  virtual void stop() = 0;
  virtual void unused_text(std::string_view text) = 0;
};

}  // namespace sk
