// This computer's network interfaces as Linux lists them.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/discovery/discovery.h"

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

// getifaddrs gives an entry per address, so an interface can appear several times. Entries are
// merged by name, in the order in which each name first appears.
Result<std::vector<Interface>> list_interfaces() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return Error::format("listing network interfaces: {}", std::strerror(errno));
  std::vector<Interface> out;
  std::map<std::string, std::size_t> by_name;
  for (ifaddrs* a = head; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    // The map stores positions, not pointers, because push_back may move the elements of out. For
    // a new name, out.size() is the position the push below fills.
    auto [it, fresh] = by_name.try_emplace(a->ifa_name, out.size());
    if (fresh) {
      Interface i;
      i.name = a->ifa_name;
      i.description = describe_interface(i.name, driver_of(i.name));
      // This gives 0 if the interface has vanished since the list was taken.
      i.index = if_nametoindex(a->ifa_name);
      if (a->ifa_flags & IFF_UP) i.flags |= kIfUp;
      if (a->ifa_flags & IFF_BROADCAST) i.flags |= kIfBroadcast;
      if (a->ifa_flags & IFF_LOOPBACK) i.flags |= kIfLoopback;
      out.push_back(std::move(i));
    }
    Interface& i = out[it->second];
    // Checked only after the interface is recorded, so one without any address is still listed.
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      const auto* s = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      i.v4.push_back({asio::ip::address_v4(ntohl(s->sin_addr.s_addr)), prefix_of(a->ifa_netmask, AF_INET)});
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const auto* s = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &s->sin6_addr, 16);
      // The scope id tells apart equal link-local addresses on different interfaces.
      i.v6.push_back({asio::ip::address_v6(b, s->sin6_scope_id), prefix_of(a->ifa_netmask, AF_INET6)});
    }
  }
  // Names and addresses have been copied into out by now, so nothing returned points into the
  // freed list.
  freeifaddrs(head);
  return out;
}

}  // namespace sk::discovery
