// This computer's network interfaces and the broadcast targets they give.

#include <algorithm>

#include "core/discovery/discovery.h"

#include "core/cable/phones.h"

namespace sk::discovery {

// A driver not listed here, or the empty one of a virtual interface, falls back to the interface's
// name.
std::string describe_interface(std::string_view name, std::string_view driver) {
  if (driver == "rndis_host") return "Remote NDIS based Internet Sharing Device";
  if (driver == "cdc_ncm") return "UsbNcm Host Device";
  if (driver == "ipheth") return "Apple Mobile Device Ethernet";
  return std::string(name);
}

std::vector<net::CableLink> cable_links(const std::vector<Interface>& interfaces) {
  std::vector<net::CableLink> out;
  auto it = interfaces.cbegin();
  while (auto c = cable::next_phone_cable(it, interfaces.cend())) out.push_back(std::move(*c));
  return out;
}

std::vector<Network> local_networks(const std::vector<Interface>& interfaces) {
  std::vector<Network> out;
  out.reserve(interfaces.size());
  for (const Interface& i : interfaces) {
    out.push_back({i.v4, (i.flags & kIfUp) != 0, (i.flags & kIfBroadcast) != 0, (i.flags & kIfLoopback) != 0});
  }
  return out;
}

std::vector<asio::ip::udp::endpoint> broadcast_addresses(const std::vector<Network>& networks) {
  std::vector<std::uint32_t> found;
  for (const Network& n : networks) {
    // Loopback is left out even if it is flagged as broadcast.
    if (!n.up || !n.broadcast || n.loopback) continue;
    for (const V4Net& v : n.v4) {
      // A /31 or /32 has no room for a broadcast address of its own.
      if (v.addr.is_unspecified() || v.prefix > 30) continue;
      const std::uint32_t host = v.prefix == 0 ? 0xffffffffu : (0xffffffffu >> v.prefix);
      found.push_back(v.addr.to_uint() | host);
    }
  }
  // unique removes only adjacent duplicates, so the sort must come first. The fixed order also
  // lets refresh_targets compare lists without seeing a change when the system merely lists
  // interfaces in another order.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.empty()) found.push_back(0xffffffffu);
  std::vector<asio::ip::udp::endpoint> out;
  out.reserve(found.size());
  for (std::uint32_t a : found) out.emplace_back(asio::ip::address_v4(a), kDiscoveryPort);
  return out;
}

}  // namespace sk::discovery
