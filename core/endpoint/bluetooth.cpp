// Keeping this computer findable over Bluetooth LE while the endpoint runs.

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/config/identity.h"
#include "core/endpoint/tasks.h"
#include "core/kit/time.h"
#include "core/nearby/bluetooth_beacon.h"

namespace sk::net {

namespace {
constexpr std::string_view kLog = "skerrivale_core::net";
constexpr auto kOfferCheck = std::chrono::seconds(5);

std::string ips_of(const BluetoothOffer& offer) {
  std::string out;
  for (const auto& a : offer.addrs) {
    if (!out.empty()) out += ", ";
    out += a.address().to_string();
  }
  return out;
}
}  // namespace

asio::awaitable<void> bluetooth_discovery_task(std::shared_ptr<BluetoothBeacon> beacon, OwnAddresses own_addresses,
                                               SharedNet net, SharedDevice device, kit::Sender<Discovered> sightings) {
  BluetoothOffer current = build_bluetooth_offer(net->own_id, *device, own_addresses());
  if (auto started = beacon->start(current, std::move(sightings)); !started) {
    log::warn(kLog, "Bluetooth discovery could not start: {}", started.error().to_string());
    co_return;
  }
  log::info(kLog, "offering {} over Bluetooth at {}", identity::short_id(current.id), ips_of(current));
  kit::Interval tick(*net->clock, kOfferCheck);
  for (;;) {
    co_await tick.async_tick();
    if (net->events.is_closed()) {
      beacon->stop();
      co_return;
    }
    BluetoothOffer next = build_bluetooth_offer(net->own_id, *device, own_addresses());
    if (next == current) continue;
    current = std::move(next);
    beacon->set_beacon_payload(current);
  }
}

}  // namespace sk::net
