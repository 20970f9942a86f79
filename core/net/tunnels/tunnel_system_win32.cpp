#include "core/net/tunnels/tunnel_system.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/config/files/files.h"
#include "core/quic/adapters_win32.h"

namespace sk::tunnel::system {

std::variant<std::vector<asio::ip::address>, std::string> interface_addresses() {
  auto list = quic::adapters::list();
  if (!list) return list.error().to_string();
  std::vector<asio::ip::address> out;
  for (const auto& a : *list)
    for (const auto& n : a.unicast)
      out.push_back(n.addr.is_v6() ? asio::ip::address(asio::ip::address_v6(n.addr.to_v6().to_bytes())) : n.addr);
  return out;
}

Lookup resolve(const std::string& host, std::uint16_t port) {
  // The wide form takes the name as it is, whatever the system's narrow code page.
  const std::wstring wide_host = fsutil::path_from_utf8(host).native();
  const std::wstring service = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* res = nullptr;
  const int rc = ::GetAddrInfoW(wide_host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return {{}, fsutil::system_error(std::error_code(rc, std::system_category())).to_string()};
  Lookup out;
  for (ADDRINFOW* i = res; i; i = i->ai_next) {
    asio::ip::tcp::endpoint ep;
    if (i->ai_addrlen > ep.capacity()) continue;
    std::memcpy(ep.data(), i->ai_addr, i->ai_addrlen);
    ep.resize(i->ai_addrlen);
    if (std::find(out.addrs.begin(), out.addrs.end(), ep) == out.addrs.end()) out.addrs.push_back(ep);
  }
  ::FreeAddrInfoW(res);
  return out;
}

}  // namespace sk::tunnel::system
