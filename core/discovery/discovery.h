#pragma once
// LAN discovery: the announcement a computer broadcasts on UDP 24800, the socket it
// is heard on, and the broadcast targets worked out from the network interfaces.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/ip/udp.hpp>

#include "core/base/error.h"
#include "core/kit/task.h"
#include "core/net/events.h"
#include "core/net/sessions/paths.h"

namespace sk::discovery {

inline constexpr std::uint16_t kDiscoveryPort = 24800;
// A datagram larger than this is a failed receive.
inline constexpr std::size_t kMaxDatagram = 2048;

// Interface flags as discovery reads them.
inline constexpr std::uint32_t kIfUp = 1;
inline constexpr std::uint32_t kIfBroadcast = 2;
inline constexpr std::uint32_t kIfLoopback = 4;

struct V4Net {
  asio::ip::address_v4 addr;
  std::uint8_t prefix = 0;
  friend bool operator==(const V4Net&, const V4Net&) = default;
};
struct V6Net {
  asio::ip::address_v6 addr;
  std::uint8_t prefix = 0;
  friend bool operator==(const V6Net&, const V6Net&) = default;
};

// One network interface of this computer.
struct Interface {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string friendly_name;  // the name Windows shows; empty where the system has none
  std::uint32_t flags = 0;    // kIfUp | kIfBroadcast | kIfLoopback
  std::vector<V4Net> v4;
  std::vector<V6Net> v6;
};

// The system's interfaces with their addresses, in the system's order.
Result<std::vector<Interface>> list_interfaces();

// An interface's description: what its driver is known as, else its name.
std::string describe_interface(std::string_view name, std::string_view driver);

// The phone-cable links among the interfaces, in their order.
std::vector<net::CableLink> cable_links(const std::vector<Interface>& interfaces);

// An interface as discovery sees it.
struct Network {
  std::vector<V4Net> v4;
  bool up = false;
  bool broadcast = false;
  bool loopback = false;
};

std::vector<Network> local_networks(const std::vector<Interface>& interfaces);

// The broadcast address of every IPv4 network of every usable interface, once each,
// in ascending order, port 24800; 255.255.255.255 alone when none qualifies.
std::vector<asio::ip::udp::endpoint> broadcast_addresses(const std::vector<Network>& networks);

// The compact announcement object; "app" is left out for an empty version.
std::string write_announcement(std::string_view id, std::string_view name, std::uint16_t port,
                               std::string_view app_version);

// A heard datagram as a discovered computer, or nothing: not an announcement, or ours.
std::optional<net::Discovered> read_announcement(std::span<const std::uint8_t> bytes,
                                                 const asio::ip::udp::endpoint& source,
                                                 std::string_view own_id);

// 0.0.0.0:24800 with address and port reuse, broadcast allowed, non-blocking, not
// inherited by child processes, registered with ex.
Result<asio::ip::udp::socket> bind_discovery_socket(const kit::Executor& ex);

// One datagram from a non-blocking socket: its length, or nothing when none waits,
// the receive fails, or it did not fit in buf (cut short).
std::optional<std::size_t> receive_datagram(asio::ip::udp::socket::native_handle_type fd,
                                            std::span<std::uint8_t> buf, asio::ip::udp::endpoint& source);

// One datagram to `to` from a non-blocking socket, never waiting; the system's error text when
// it did not go out.
std::optional<std::string> send_datagram(asio::ip::udp::socket::native_handle_type fd, std::string_view bytes,
                                         const asio::ip::udp::endpoint& to);

}  // namespace sk::discovery
