#pragma once
// The nearby announcement a computer serves from its Bluetooth beacon: its id, its name and
// the local-network addresses its peer endpoint listens on, as one small JSON object. What a
// beacon says is a hint only: every sighting is dialled by the key it names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/udp.hpp>

#include "core/net/events.h"

namespace sk::nearby {

inline constexpr std::uint16_t kVersion = 4;
inline constexpr std::size_t kMaxAnnouncement = 512;
inline constexpr std::size_t kMaxSightings = 8;

// An address as announced: "192.168.1.20:51234", "[fe80::1%3]:51234".
std::string address_text(const asio::ip::udp::endpoint& addr);

// {"skerrivale":4,"id":…,"name":…,"addrs":[…]}; addresses are left off from the end until it
// fits in 512 bytes, as readers refuse anything longer.
std::vector<std::uint8_t> write_announcement(std::string_view id, std::string_view name,
                                             const std::vector<asio::ip::udp::endpoint>& addrs);

// One sighting per usable private address of the announcement, sorted; none when it cannot be
// used (too long, not JSON, another version, not a computer's id).
std::vector<net::Discovered> read_announcement(std::span<const std::uint8_t> bytes);

// From `pos` on, the next announced address that may be dialled: a private, shared, link-local
// or unique-local address with a port; `pos` is left past it. Nothing at the end.
std::optional<asio::ip::udp::endpoint> next_lan_sighting(const std::vector<asio::ip::udp::endpoint>& addrs,
                                                         std::size_t& pos);

}  // namespace sk::nearby
