#pragma once
// The offer this computer advertises over Bluetooth LE: who it is and where on a local
// network its endpoint answers. Bluetooth carries only this; the dial goes over the network.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>

#include "core/device/device_info.h"
#include "core/net/options.h"

namespace sk::net {

inline constexpr std::size_t kOfferAddresses = 8;

struct BluetoothOffer {
  std::string id;
  std::string name;
  std::vector<asio::ip::udp::endpoint> addrs;  // local-network ones, sorted, at most 8
  friend bool operator==(const BluetoothOffer&, const BluetoothOffer&) = default;
};

// One step over the endpoint's addresses from `pos`: the next one with a port that lies in a
// private, shared, link-local or unique-local range; nothing at the end. `pos` moves past it.
std::optional<asio::ip::udp::endpoint> offer_address_filter(const std::vector<asio::ip::udp::endpoint>& addrs,
                                                            std::size_t& pos);

// The name is read under the record's read lock and cleaned; the addresses are sorted (IPv4
// first), without duplicates, and cut to eight.
BluetoothOffer build_bluetooth_offer(const std::string& own_id, const Locked<DeviceInfo>& device,
                                     std::vector<asio::ip::udp::endpoint> addrs);

}  // namespace sk::net
