#pragma once
// Whether an address belongs to a local network.

#include <asio/ip/address.hpp>

namespace sk::report {

// IPv4 10/8, 172.16/12, 192.168/16, 127/8, 169.254/16; IPv6 ::1, fe80::/10, fc00::/7; an
// IPv4-mapped IPv6 address by the IPv4 rules.
bool is_local_address(const asio::ip::address& addr);

}  // namespace sk::report
