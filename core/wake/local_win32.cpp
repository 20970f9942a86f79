// This computer's adapters as Windows lists them, for the wake-up facts.

#include <algorithm>
#include <array>
#include <cstring>

#include "core/quic/adapters_win32.h"
#include "core/wake/wake.h"

namespace sk::wake {
namespace {

// IANA ifTypes of wired Ethernet and of Wi-Fi.
constexpr std::array<std::uint32_t, 6> kEthernetTypes{6, 26, 62, 69, 71, 117};
constexpr std::uint32_t kWifiType = 71;
// The Microsoft loopback adapter's fixed address.
constexpr std::array<std::uint8_t, 6> kLoopbackAdapterMac{0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50};

}  // namespace

std::vector<Wake> local_wake_info() {
  auto list = quic::adapters::list();
  if (!list) return {};
  std::vector<Adapter> adapters;
  for (const auto& a : *list) {
    Adapter w;
    w.ethernet = std::find(kEthernetTypes.begin(), kEthernetTypes.end(), a.if_type) != kEthernetTypes.end();
    w.wireless = a.if_type == kWifiType;
    w.loopback = a.loopback();
    if (a.mac.size() == 6) {
      std::array<std::uint8_t, 6> mac{};
      std::memcpy(mac.data(), a.mac.data(), 6);
      w.mac = mac;
    }
    // A device of its own, no tunnel, and a connector or else up on a link that is not point to point.
    w.physical = a.hardware && !a.tunnel && !w.loopback && (a.connector || (a.up && !a.point_to_point())) &&
                 w.mac != kLoopbackAdapterMac;
    for (const auto& n : a.unicast)
      if (n.addr.is_v4()) w.ipv4.emplace_back(n.addr.to_v4().to_bytes(), n.prefix);
    adapters.push_back(std::move(w));
  }
  return choose_wake_info(adapters);
}

}  // namespace sk::wake
