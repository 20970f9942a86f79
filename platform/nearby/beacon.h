#pragma once
// The Bluetooth LE beacon: this computer serves its nearby announcement from a readable
// characteristic, watches for other computers that do the same, reads theirs and hands every
// usable address to the dial loop as a sighting. A sighting is only a hint: the dial names the
// announced key, so a beacon that lies about who it is leads to a failed dial and nothing more.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/base/thread.h"
#include "platform/api/platform.h"
#include "platform/nearby/shared.h"

namespace sk::windows_nearby {

inline constexpr std::string_view kServiceUuid = "022a8fba-ef6b-4c74-b9f4-2b36b63b7bb3";
inline constexpr std::string_view kCharacteristicUuid = "d3bb7c9e-6738-4669-a0a9-3198ab84845f";
inline constexpr std::string_view kDescription = "Skerrivale beacon";

// The body of the thread "skerrivale-bluetooth": advertise, watch, then read what is seen until
// the record says stop.
void nearby_main(std::shared_ptr<NearbyShared> shared);

// The beacon characteristic's bytes of the computer at that Bluetooth address.
Result<std::vector<std::uint8_t>> read_beacon(Radio& radio, std::uint64_t address);

class NearbyBeacon final : public BluetoothBeacon {
 public:
  // A fresh radio for every start.
  using RadioMaker = std::function<std::shared_ptr<Radio>()>;
  explicit NearbyBeacon(RadioMaker make_radio, Clock now = {});

  BeaconStatus status() const override;
  Result<void> start(net::BluetoothOffer offer, kit::Sender<net::Discovered> sightings) override;
  void set_beacon_payload(net::BluetoothOffer offer) override;
  void stop() override;
  void unused_text(std::string_view) override {}

 private:
  const RadioMaker make_radio_;
  const Clock now_;
  // Lock order: shared_mu_, then thread_mu_ or a lock of the record.
  mutable std::mutex shared_mu_;
  std::shared_ptr<NearbyShared> shared_;  // present exactly while the beacon runs
  std::mutex thread_mu_;
  Thread thread_;
};

}  // namespace sk::windows_nearby
