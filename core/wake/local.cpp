// How this computer can be woken: its wired and Wi-Fi adapters with a hardware
// address and an IPv4 address, as the system lists them.

#include <algorithm>

#include "core/wake/wake.h"

namespace sk::wake {

namespace {

bool unicast(const std::array<std::uint8_t, 6>& mac) {
  bool zero = std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; });
  return !zero && (mac[0] & 1u) == 0;
}

// Address blocks handed to virtual machines and containers.
bool virtual_mac(const std::array<std::uint8_t, 6>& mac) {
  static const std::array<std::array<std::uint8_t, 3>, 7> blocks{{
      {0x00, 0x05, 0x69}, {0x00, 0x0C, 0x29}, {0x00, 0x1C, 0x14}, {0x00, 0x50, 0x56},  // VMware
      {0x08, 0x00, 0x27},                                                                // VirtualBox
      {0x00, 0x15, 0x5D},                                                                // Hyper-V
      {0x52, 0x54, 0x00},                                                                // QEMU
  }};
  return std::any_of(blocks.begin(), blocks.end(),
                     [&](const auto& b) { return mac[0] == b[0] && mac[1] == b[1] && mac[2] == b[2]; });
}

std::uint64_t mac_value(const std::array<std::uint8_t, 6>& mac) {
  std::uint64_t v = 0;
  for (auto b : mac) v = (v << 8) | b;
  return v;
}

}  // namespace

std::vector<Wake> choose_wake_info(const std::vector<Adapter>& adapters) {
  std::vector<Wake> out;
  for (const Adapter& a : adapters) {
    if (!a.ethernet || a.loopback || !a.physical || !a.mac || !unicast(*a.mac) || virtual_mac(*a.mac)) continue;
    if (a.ipv4.empty()) continue;
    Wake w;
    w.mac = *a.mac;
    w.wired = !a.wireless;
    for (const auto& [addr, prefix] : a.ipv4) {
      if (addr == std::array<std::uint8_t, 4>{} || prefix > 30) continue;
      const std::uint32_t host = prefix == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefix);
      std::array<std::uint8_t, 4> b = addr;
      for (int i = 0; i < 4; ++i) b[i] |= static_cast<std::uint8_t>(host >> (24 - 8 * i));
      w.broadcast = b;
      break;
    }
    out.push_back(w);
  }
  std::stable_sort(out.begin(), out.end(), [](const Wake& x, const Wake& y) {
    if (x.wired != y.wired) return x.wired;
    return mac_value(x.mac) < mac_value(y.mac);
  });
  out.erase(std::unique(out.begin(), out.end(), [](const Wake& x, const Wake& y) { return x.mac == y.mac; }),
            out.end());
  if (out.size() > kMaxWakeTargets) out.resize(kMaxWakeTargets);
  return out;
}

}  // namespace sk::wake
