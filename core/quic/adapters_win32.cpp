#include "core/quic/adapters_win32.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/config/files/files.h"

namespace sk::quic::adapters {
namespace {

std::string text_of(const wchar_t* w) {
  if (!w) return {};
  return *fsutil::utf8_of_wide(std::wstring_view(w), /*lossy=*/true);
}

bool address_of(const SOCKET_ADDRESS& sa, asio::ip::address& out) {
  if (!sa.lpSockaddr) return false;
  if (sa.lpSockaddr->sa_family == AF_INET && sa.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in))) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr);
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &s->sin_addr, b.size());
    out = asio::ip::address_v4(b);
    return true;
  }
  if (sa.lpSockaddr->sa_family == AF_INET6 && sa.iSockaddrLength >= static_cast<INT>(sizeof(sockaddr_in6))) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(sa.lpSockaddr);
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &s->sin6_addr, b.size());
    out = asio::ip::address_v6(b, s->sin6_scope_id);
    return true;
  }
  return false;
}

}  // namespace

bool Adapter::loopback() const { return if_type == IF_TYPE_SOFTWARE_LOOPBACK; }
bool Adapter::point_to_point() const { return if_type == IF_TYPE_PPP || if_type == IF_TYPE_TUNNEL || tunnel; }

Result<std::vector<Adapter>> list() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER |
                      GAA_FLAG_INCLUDE_GATEWAYS;
  // The list may grow between the call that sizes it and the one that fills it: ask again then.
  std::vector<std::uint64_t> buf;
  ULONG size = 16 * 1024;
  ULONG rv = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rv == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size / sizeof(std::uint64_t) + 1, 0);
    rv = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()),
                                &size);
  }
  std::vector<Adapter> out;
  if (rv == ERROR_NO_DATA) return out;
  if (rv != NO_ERROR)
    return fsutil::system_error(std::error_code(static_cast<int>(rv), std::system_category()))
        .wrap("listing the network adapters");
  for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    Adapter d;
    d.index = a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex;
    d.name = a->AdapterName ? a->AdapterName : "";
    d.description = text_of(a->Description);
    d.friendly_name = text_of(a->FriendlyName);
    d.if_type = a->IfType;
    d.up = a->OperStatus == IfOperStatusUp;
    d.tunnel = a->TunnelType != TUNNEL_TYPE_NONE;
    const ULONG mac_len = std::min<ULONG>(a->PhysicalAddressLength, MAX_ADAPTER_ADDRESS_LENGTH);
    d.mac.assign(a->PhysicalAddress, a->PhysicalAddress + mac_len);
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = a->Luid;
    if (::GetIfEntry2(&row) == NO_ERROR) {
      d.hardware = row.InterfaceAndOperStatusFlags.HardwareInterface;
      d.connector = row.InterfaceAndOperStatusFlags.ConnectorPresent;
    }
    for (const auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      Net n;
      if (!address_of(u->Address, n.addr)) continue;
      n.prefix = u->OnLinkPrefixLength;
      d.unicast.push_back(n);
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace sk::quic::adapters
