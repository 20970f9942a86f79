#pragma once
// The endpoint's life for one run of the runtime: bind, report it, keep the relay state and the
// relay step-down current, run LAN discovery, and dial who is due every 3 s, on every roster
// change and after a computer is heard at a new address.

#include <functional>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/net/trust/bluetooth.h"
#include "core/net/options.h"
#include "core/net/state.h"
#include "core/quic/endpoint.h"

namespace sk::net {

// Ends once the runtime stops reading network events (the endpoint is closed then) or when
// binding fails (reported as NetworkFailed); either way endpoint_down is set.
asio::awaitable<void> run_endpoint_tasks(EndpointOptions options, SharedNet net);

// Asks for a dial sweep whenever the cables change; ends once the transport or the runtime has gone.
asio::awaitable<void> cable_watch_task(kit::WatchReceiver<std::uint64_t> changes, SharedNet net);

// The endpoint's own addresses as they are now.
using OwnAddresses = std::function<std::vector<quic::Addr>()>;

// Starts the beacon with this computer's offer, hands it every changed offer (checked every
// 5 s) and stops it once the runtime no longer reads network events. A beacon that cannot start
// is reported once and left alone.
asio::awaitable<void> bluetooth_discovery_task(std::shared_ptr<BluetoothBeacon> beacon, OwnAddresses own_addresses,
                                               SharedNet net, SharedDevice device, kit::Sender<Discovered> sightings);

// One look at the relays' throttle notices: true when a new step-down of 60 s begins.
bool relay_throttled(const quic::Endpoint& endpoint, NetState& net);
// The same look with the endpoint's count of relay connections a relay rate-limited, which only grows.
bool relay_throttled(std::uint64_t count, NetState& net);

// The relay the runtime shows (the first connected, else the first) and whether any is connected.
struct RelayView {
  std::optional<std::string> url;
  bool connected = false;
  std::optional<std::string> home;  // the first connected one
};
RelayView view_of_relays(const std::vector<quic::RelayStatus>& relays);

}  // namespace sk::net
