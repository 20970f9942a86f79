#pragma once
// Whether an address belongs to a local network.

#include <optional>
#include <string_view>

#include <asio/ip/address.hpp>

namespace sk::report {

// IPv4 10/8, 172.16/12, 192.168/16, 127/8, 169.254/16; IPv6 ::1, fe80::/10, fc00::/7; an
// IPv4-mapped IPv6 address by the IPv4 rules.
bool is_local_address(const asio::ip::address& addr);

// The whole text as an IPv4 address in dotted decimal (no leading zeros), or nothing.
std::optional<asio::ip::address_v4> complete_ipv4(std::string_view text);
// The whole text as an IPv6 address in its usual form (at least two colons, no
// zone, no brackets), or nothing.
std::optional<asio::ip::address_v6> complete_ipv6(std::string_view text);

}  // namespace sk::report
