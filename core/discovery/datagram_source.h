#pragma once
// The sender's address of a received datagram, as both systems' receive calls fill it.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <optional>

#include <asio/ip/udp.hpp>

namespace sk::discovery {

// None for a family other than IPv4 and IPv6.
inline std::optional<asio::ip::udp::endpoint> datagram_source(const sockaddr_storage& from) {
  if (from.ss_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(&from);
    return asio::ip::udp::endpoint(asio::ip::address_v4(ntohl(s->sin_addr.s_addr)), ntohs(s->sin_port));
  }
  if (from.ss_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(&from);
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &s->sin6_addr, 16);
    return asio::ip::udp::endpoint(asio::ip::address_v6(b), ntohs(s->sin6_port));
  }
  return std::nullopt;
}

}  // namespace sk::discovery
