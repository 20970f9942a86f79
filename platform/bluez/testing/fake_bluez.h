#pragma once
// A fake BlueZ on a private bus: it owns org.bluez, has one adapter, and shows each
// connection's advertisement to the other connections as a device whose beacon is read from the
// advertiser's own GATT application in 22-byte pieces, as over a link with an MTU of 23. Devices
// of the test's own script the odd cases.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace sk::bluez::testing {

struct ScriptedDevice {
  std::uint64_t address = 0;
  bool lists_service = true;      // the advertisement names the beacon service
  bool serves_beacon = true;      // its GATT tree holds the beacon service and characteristic
  std::vector<std::uint8_t> value;
  bool value_as_text = false;     // ReadValue answers a string, not bytes
  bool never_resolves = false;    // connects, but its services never become known
  bool refuses_connect = false;
};

struct Refusals {
  bool register_application = false;
  bool register_advertisement = false;
  bool start_discovery = false;
};

class FakeBluez {
 public:
  static Result<std::unique_ptr<FakeBluez>> start(const std::string& bus_address);
  ~FakeBluez();

  void refuse(Refusals refusals);
  void add_device(ScriptedDevice device);
  // The Bluetooth addresses the advertisements of the connections were given, in order.
  std::vector<std::uint64_t> advertisers() const;
  // Reads of the device's beacon asked by others, and the pieces they were read in.
  int reads_of(std::uint64_t address) const;
  std::vector<std::vector<std::uint8_t>> pieces_of(std::uint64_t address) const;
  // The device is seen once more, as a new advertisement would show it.
  void advertise_again(std::uint64_t address);
  // BlueZ lets go of the advertisement, as when the radio goes off.
  void release_advertisement(std::uint64_t address);

  struct State;

 private:
  FakeBluez() = default;
  std::shared_ptr<State> state_;
};

}  // namespace sk::bluez::testing
