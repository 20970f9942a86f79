#pragma once
// The key under which incoming connections are counted per source: an IPv4
// address, an IPv6 /64 network, an endpoint id behind a relay, or a custom
// transport address. Ports never count.

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <asio/ip/udp.hpp>

#include "core/quic/types.h"

namespace sk::endpoint {

// As the connectivity layer reports an incoming connection's remote.
using RelayPath = quic::RelayPath;
using CustomAddr = quic::CustomAddr;
using RemoteAddr = quic::RemoteAddr;

struct AdmissionSource {
  enum class Kind : std::uint8_t { Ip, Endpoint, Custom };
  Kind kind = Kind::Ip;
  // Ip: 4 or 16 address bytes; Endpoint: the 32-byte id; Custom: the address.
  std::vector<std::uint8_t> bytes;

  friend auto operator<=>(const AdmissionSource&, const AdmissionSource&) = default;
};

AdmissionSource unmap_source_addr(const RemoteAddr& remote);

}  // namespace sk::endpoint
