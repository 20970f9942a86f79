/*
 * Picks and orders the endpoints that a Bluetooth offer carries. offer_address_filter steps
 * through the given list, and build_bluetooth_offer collects what it yields, then sorts, removes
 * duplicates and cuts. sort_key decides both order and equality, so equal endpoints end up side by
 * side and the order of the input does not affect the result.
 */
#include "core/net/trust/bluetooth.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/device/names.h"

namespace sk::net {

namespace {

bool in_v4(const asio::ip::address_v4& a, std::uint32_t net, int prefix) {
  // A prefix of 0 is set apart because shifting a 32-bit value by 32 is undefined. For 10 the mask
  // is 0xFFC00000; `net` must have no bits outside the mask, or nothing matches.
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (a.to_uint() & mask) == net;
}

bool on_local_network(const asio::ip::address& a) {
  if (a.is_v4()) {
    const auto v4 = a.to_v4();
    return in_v4(v4, 0x0A000000, 8) || in_v4(v4, 0x64400000, 10) || in_v4(v4, 0xA9FE0000, 16) ||
           in_v4(v4, 0xAC100000, 12) || in_v4(v4, 0xC0A80000, 16);
  }
  const auto b = a.to_v6().to_bytes();
  // Masking the lowest bit accepts both fc and fd; keeping two bits of the second byte accepts
  // fe80 to febf.
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

std::uint32_t flow_info(const asio::ip::udp::endpoint& e) {
  if (!e.address().is_v6()) return 0;
  return reinterpret_cast<const sockaddr_in6*>(e.data())->sin6_flowinfo;
}

auto sort_key(const asio::ip::udp::endpoint& e) {
  const auto a = e.address();
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t scope = 0;
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), bytes.begin());
  } else {
    bytes = a.to_v6().to_bytes();
    // The same link-local address can occur on several interfaces; the scope keeps those apart.
    scope = a.to_v6().scope_id();
  }
  return std::make_tuple(a.is_v6(), bytes, e.port(), flow_info(e), scope);
}

}  // namespace

std::optional<asio::ip::udp::endpoint> offer_address_filter(const std::vector<asio::ip::udp::endpoint>& addrs,
                                                            std::size_t& pos) {
  while (pos < addrs.size()) {
    const auto& a = addrs[pos++];
    if (a.port() != 0 && on_local_network(a.address())) return a;
  }
  return std::nullopt;
}

BluetoothOffer build_bluetooth_offer(const std::string& own_id, const Locked<DeviceInfo>& device,
                                     std::vector<asio::ip::udp::endpoint> addrs) {
  const std::string name = device.read([](const DeviceInfo& d) { return d.name; });
  BluetoothOffer offer;
  std::size_t pos = 0;
  while (auto a = offer_address_filter(addrs, pos)) offer.addrs.push_back(*a);
  auto less = [](const auto& x, const auto& y) { return sort_key(x) < sort_key(y); };
  std::sort(offer.addrs.begin(), offer.addrs.end(), less);
  offer.addrs.erase(std::unique(offer.addrs.begin(), offer.addrs.end(),
                                [&](const auto& x, const auto& y) { return sort_key(x) == sort_key(y); }),
                    offer.addrs.end());
  // Cut after the duplicates are gone, so that they use up no places.
  if (offer.addrs.size() > kOfferAddresses) offer.addrs.resize(kOfferAddresses);
  offer.id = own_id;
  offer.name = device::clean_name(name);
  return offer;
}

}  // namespace sk::net
