#pragma once
// What the endpoint and every connection share with the runtime: the live copies of the paired
// map and the blocked set, and this computer's own device record, each behind a read-write lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/generic/stream_protocol.hpp>

#include "core/config/config.h"
#include "core/device/device_info.h"
#include "core/kit/watch.h"

namespace sk {
class BluetoothBeacon;  // core/nearby/bluetooth_beacon.h
}  // namespace sk

namespace sk::cable {
struct Inner;  // core/cable/transport.h
std::shared_ptr<Inner> make_inner(std::array<std::uint8_t, 32> key = {});
}  // namespace sk::cable

namespace sk::net {

// A value behind a read-write lock, shared by reference counting.
template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : value_(std::move(v)) {}

  // Runs f on the value under the read lock; returns what f returns.
  template <typename F>
  auto read(F&& f) const {
    std::shared_lock lock(mu_);
    return f(static_cast<const T&>(value_));
  }
  // Runs f on the value under the write lock.
  template <typename F>
  auto write(F&& f) {
    std::unique_lock lock(mu_);
    return f(value_);
  }
  T copy() const {
    std::shared_lock lock(mu_);
    return value_;
  }

 private:
  mutable std::shared_mutex mu_;
  T value_;
};

using PairedMap = std::map<std::string, Paired>;
using SharedPaired = std::shared_ptr<Locked<PairedMap>>;
using SharedBlocked = std::shared_ptr<Locked<TextSet>>;
using SharedDevice = std::shared_ptr<Locked<DeviceInfo>>;

// A cable's transport address.
struct CableAddress {
  std::uint64_t transport = 0;
  std::array<std::uint8_t, 4> addr{};
  friend bool operator==(const CableAddress&, const CableAddress&) = default;
};
// The cable peer table: a computer's key to the cable that reaches it now. Absent where there
// is no cable transport.
using CableLookup = std::function<std::optional<CableAddress>(const std::array<std::uint8_t, 32>&)>;

// The phone-cable transport's handle (core/cable/transport.h): its cables, the traffic they
// carry and a watch that moves whenever a cable comes or goes.
struct Cables {
  std::shared_ptr<cable::Inner> inner = cable::make_inner();
  // Plugs in a connected byte stream of frames as the next cable; its id (from 1).
  std::uint32_t plug(asio::generic::stream_protocol::socket stream);
  kit::WatchSender<std::uint64_t>& changes();
};

// What every tunnel served here reads: this computer's name from its device record, the
// internet-sharing switch (read afresh at every check) and the ports opened to other computers.
struct TunnelContext {
  SharedDevice device;
  std::shared_ptr<std::atomic<bool>> share_internet = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Locked<std::set<std::uint16_t>>> open_ports = std::make_shared<Locked<std::set<std::uint16_t>>>();
  // Where target sockets and their relays run, each on a strand of its own; another executor
  // than the connection's lets a busy tunnel's two halves use two threads. Empty: the
  // connection's.
  std::shared_ptr<Locked<std::optional<asio::any_io_executor>>> relay_executor =
      std::make_shared<Locked<std::optional<asio::any_io_executor>>>();
};

// The start values of the endpoint and its task group.
struct EndpointOptions {
  std::optional<std::string> relay_url;
  std::array<std::uint8_t, 32> secret_key{};
  SharedPaired paired;
  SharedBlocked blocked;
  SharedDevice device;
  CableLookup cables;
  std::shared_ptr<Cables> cable_transport;  // present only where there is a cable transport
  TunnelContext tunnels;  // its device is `device` when left empty
  std::shared_ptr<BluetoothBeacon> bluetooth;  // present only while Bluetooth discovery is on
};

// Options with fresh, empty shared tables and a blank device record.
EndpointOptions make_endpoint_options(std::array<std::uint8_t, 32> secret_key, DeviceInfo device);

// A deep copy of this computer's record, taken under its read lock.
DeviceInfo copy_device(const Locked<DeviceInfo>& device);

bool is_paired(const Locked<PairedMap>& paired, const std::string& id);
bool is_blocked(const Locked<TextSet>& blocked, const std::string& id);

}  // namespace sk::net
