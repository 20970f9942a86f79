#pragma once
// The lending side's system calls: the addresses of this computer's interfaces and the
// lookup of a target's name.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

namespace sk::tunnel::system {

// Every IPv4 and IPv6 address of every interface the system lists (IPv6 without its scope), or
// the system's error text. Blocking.
std::variant<std::vector<asio::ip::address>, std::string> interface_addresses();

struct Lookup {
  std::vector<asio::ip::tcp::endpoint> addrs;  // each once, in the resolver's order
  std::optional<std::string> error;
};
// The system resolver's addresses for `host` on `port`. Blocking.
Lookup resolve(const std::string& host, std::uint16_t port);

}  // namespace sk::tunnel::system
