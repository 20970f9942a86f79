// This computer's network interfaces and the broadcast targets they give.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/discovery/discovery.h"

#include "core/cable/phones.h"

namespace sk::discovery {

namespace {

std::uint8_t prefix_of(const sockaddr* mask, int family) {
  if (!mask) return family == AF_INET ? 32 : 128;
  const auto* b = family == AF_INET
                      ? reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr)
                      : reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
  const int n = family == AF_INET ? 4 : 16;
  int bits = 0;
  for (int i = 0; i < n; ++i) bits += std::popcount(b[i]);
  return static_cast<std::uint8_t>(bits);
}

// The name of the driver behind a network device, from sysfs; empty for virtual ones.
std::string driver_of(const std::string& name) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/sys/class/net/" + name + "/device/driver", ec);
  return ec ? std::string() : target.filename().string();
}

}  // namespace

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

Result<std::vector<Interface>> list_interfaces() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return Error::format("listing network interfaces: {}", std::strerror(errno));
  std::vector<Interface> out;
  std::map<std::string, std::size_t> by_name;
  for (ifaddrs* a = head; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    auto [it, fresh] = by_name.try_emplace(a->ifa_name, out.size());
    if (fresh) {
      Interface i;
      i.name = a->ifa_name;
      i.description = describe_interface(i.name, driver_of(i.name));
      i.index = if_nametoindex(a->ifa_name);
      if (a->ifa_flags & IFF_UP) i.flags |= kIfUp;
      if (a->ifa_flags & IFF_BROADCAST) i.flags |= kIfBroadcast;
      if (a->ifa_flags & IFF_LOOPBACK) i.flags |= kIfLoopback;
      out.push_back(std::move(i));
    }
    Interface& i = out[it->second];
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* s = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      i.v4.push_back({asio::ip::address_v4(ntohl(s->sin_addr.s_addr)), prefix_of(a->ifa_netmask, AF_INET)});
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* s = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &s->sin6_addr, 16);
      i.v6.push_back({asio::ip::address_v6(b, s->sin6_scope_id), prefix_of(a->ifa_netmask, AF_INET6)});
    }
  }
  freeifaddrs(head);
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
    if (!n.up || !n.broadcast || n.loopback) continue;
    for (const V4Net& v : n.v4) {
      if (v.addr.is_unspecified() || v.prefix > 30) continue;
      const std::uint32_t host = v.prefix == 0 ? 0xffffffffu : (0xffffffffu >> v.prefix);
      found.push_back(v.addr.to_uint() | host);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.empty()) found.push_back(0xffffffffu);
  std::vector<asio::ip::udp::endpoint> out;
  out.reserve(found.size());
  for (std::uint32_t a : found) out.emplace_back(asio::ip::address_v4(a), kDiscoveryPort);
  return out;
}

}  // namespace sk::discovery
