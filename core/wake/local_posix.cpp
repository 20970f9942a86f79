// This computer's adapters as Linux lists them, for the wake-up facts.

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/wake/wake.h"

namespace sk::wake {

namespace {

// A copy under test runs in a network namespace, whose veth adapter has no device behind it:
// SKERRIVALE_WAKE_ADAPTER names one adapter to announce as if it had one.
bool counted_as_physical(const std::string& name) {
  const char* v = std::getenv("SKERRIVALE_WAKE_ADAPTER");
  return v && *v && name == v;
}

}  // namespace

std::vector<Wake> local_wake_info() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::map<std::string, Adapter> by_name;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_name || !i->ifa_addr) continue;
    Adapter& a = by_name[i->ifa_name];
    a.loopback = a.loopback || (i->ifa_flags & IFF_LOOPBACK);
    if (i->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      a.ethernet = ll->sll_hatype == ARPHRD_ETHER;
      if (ll->sll_halen == 6) {
        std::array<std::uint8_t, 6> mac{};
        std::memcpy(mac.data(), ll->sll_addr, 6);
        a.mac = mac;
      }
    } else if (i->ifa_addr->sa_family == AF_INET) {
      std::array<std::uint8_t, 4> addr{};
      std::memcpy(addr.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      int prefix = 32;
      if (i->ifa_netmask) {
        std::uint32_t m;
        std::memcpy(&m, &reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr, 4);
        prefix = __builtin_popcount(m);
      }
      a.ipv4.emplace_back(addr, prefix);
    }
  }
  ::freeifaddrs(list);
  std::vector<Adapter> adapters;
  for (auto& [name, a] : by_name) {
    // A physical adapter has a device behind it; bridges, tunnels and veth pairs have none.
    const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / name;
    std::error_code ec;
    a.physical = std::filesystem::exists(sys / "device", ec) || counted_as_physical(name);
    a.wireless = std::filesystem::exists(sys / "wireless", ec) || std::filesystem::exists(sys / "phy80211", ec);
    adapters.push_back(std::move(a));
  }
  return choose_wake_info(adapters);
}

}  // namespace sk::wake
