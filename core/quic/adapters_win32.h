#pragma once
// This computer's network adapters as Windows lists them, for everything that looks at its
// interfaces: the direct-path candidates, discovery's broadcast targets, the own-address checks
// and the wake-up facts.

#include <cstdint>
#include <string>
#include <vector>

#include <asio/ip/address.hpp>

#include "core/base/error.h"

namespace sk::quic::adapters {

struct Net {
  asio::ip::address addr;
  std::uint8_t prefix = 0;
};

struct Adapter {
  std::uint32_t index = 0;  // the IPv4 interface index, else the IPv6 one
  std::string name;         // the adapter's own name (a GUID in braces)
  std::string description;
  std::string friendly_name;
  std::uint32_t if_type = 0;  // IANA ifType
  bool up = false;            // operational status up
  bool hardware = false;      // a device of its own behind it, not a virtual or filter interface
  bool connector = false;     // a connector for a cable or an antenna is present
  bool tunnel = false;
  std::vector<std::uint8_t> mac;
  std::vector<Net> unicast;  // IPv4 and IPv6, in the system's order

  bool loopback() const;
  bool point_to_point() const;
};

// Every adapter bound to TCP/IP, in the system's order, up or not.
Result<std::vector<Adapter>> list();

}  // namespace sk::quic::adapters
