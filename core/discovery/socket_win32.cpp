// The discovery socket on Windows: SO_REUSEADDR lets several copies on one computer share the
// port and all hear the broadcasts.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/config/files/files.h"
#include "core/discovery/datagram_source.h"
#include "core/discovery/discovery.h"

namespace sk::discovery {

namespace {

Error os_error() { return fsutil::system_error(std::error_code(::WSAGetLastError(), std::system_category())); }

}  // namespace

Result<asio::ip::udp::socket> bind_discovery_socket(const kit::Executor& ex) {
  // Overlapped for asio's completion port; never handed to child processes.
  const SOCKET fd = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return os_error();
  auto fail = [fd](Error e) -> Result<asio::ip::udp::socket> {
    ::closesocket(fd);
    return e;
  };
  const BOOL one = TRUE;
  const auto* on = reinterpret_cast<const char*>(&one);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, on, sizeof one) != 0) return fail(os_error());
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, on, sizeof one) != 0) return fail(os_error());
  u_long nonblocking = 1;
  if (::ioctlsocket(fd, FIONBIO, &nonblocking) != 0) return fail(os_error());
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kDiscoveryPort);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return fail(os_error().wrap(fmt::format("binding discovery socket on udp/{}", kDiscoveryPort)));
  asio::ip::udp::socket sock(ex);
  asio::error_code ec;
  sock.assign(asio::ip::udp::v4(), fd, ec);
  if (ec) return fail(Error(ec.message()));
  return sock;
}

std::optional<std::size_t> receive_datagram(asio::ip::udp::socket::native_handle_type fd, std::span<std::uint8_t> buf,
                                            asio::ip::udp::endpoint& source) {
  sockaddr_storage from{};
  int from_len = sizeof from;
  const int len = static_cast<int>(std::min<std::size_t>(buf.size(), 0x7fffffff));
  // A datagram larger than buf fails here (WSAEMSGSIZE) and is gone: the cut-short case.
  const int n = ::recvfrom(fd, reinterpret_cast<char*>(buf.data()), len, 0, reinterpret_cast<sockaddr*>(&from),
                           &from_len);
  if (n == SOCKET_ERROR) return std::nullopt;
  auto sender = datagram_source(from);
  if (!sender) return std::nullopt;
  source = *sender;
  return static_cast<std::size_t>(n);
}

std::optional<std::string> send_datagram(asio::ip::udp::socket::native_handle_type fd, std::string_view bytes,
                                         const asio::ip::udp::endpoint& to) {
  // The socket is bound for IPv4 alone.
  if (!to.address().is_v4()) return std::string("not an IPv4 address");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(to.port());
  sa.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
  // The socket is non-blocking: a full buffer fails at once rather than waiting.
  if (::sendto(fd, bytes.data(), static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&sa),
               sizeof sa) == SOCKET_ERROR)
    return os_error().message();
  return std::nullopt;
}

}  // namespace sk::discovery
