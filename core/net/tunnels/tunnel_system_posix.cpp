#include "core/net/tunnels/tunnel_system.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sk::tunnel::system {

std::variant<std::vector<asio::ip::address>, std::string> interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::string(std::strerror(errno));
  std::vector<asio::ip::address> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* s = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      out.push_back(asio::ip::address_v4(ntohl(s->sin_addr.s_addr)));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* s = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), s->sin6_addr.s6_addr, b.size());
      out.push_back(asio::ip::address_v6(b));
    }
  }
  ::freeifaddrs(list);
  return out;
}

Lookup resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return {{}, std::string(::gai_strerror(rc))};
  Lookup out;
  for (addrinfo* i = res; i; i = i->ai_next) {
    asio::ip::tcp::endpoint ep;
    if (i->ai_addrlen > ep.capacity()) continue;
    std::memcpy(ep.data(), i->ai_addr, i->ai_addrlen);
    ep.resize(i->ai_addrlen);
    if (std::find(out.addrs.begin(), out.addrs.end(), ep) == out.addrs.end()) out.addrs.push_back(ep);
  }
  ::freeaddrinfo(res);
  return out;
}

}  // namespace sk::tunnel::system
