// The discovery socket: shared with any other program listening on 24800, so that
// several copies on one computer all hear the broadcasts.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/discovery/datagram_source.h"
#include "core/discovery/discovery.h"

namespace sk::discovery {

namespace {
// Reads errno, so it must be called before anything else can change it. In fail(os_error()) the
// argument is evaluated first, ahead of the close.
Error os_error() { return Error(std::strerror(errno)); }
}  // namespace

// The reuse options must be set before bind, which is when the kernel decides whether the port can
// be shared.
Result<asio::ip::udp::socket> bind_discovery_socket(const kit::Executor& ex) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error();
  // Until the asio socket has taken over the descriptor, each early return must close it here or
  // it leaks.
  auto fail = [fd](Error e) -> Result<asio::ip::udp::socket> {
    ::close(fd);
    return e;
  };
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(os_error());
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) return fail(os_error());
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) return fail(os_error());
  // Reads the current flags first so that adding O_NONBLOCK keeps the others.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return fail(os_error());
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(kDiscoveryPort);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return fail(os_error().wrap(fmt::format("binding discovery socket on udp/{}", kDiscoveryPort)));
  }
  asio::ip::udp::socket sock(ex);
  asio::error_code ec;
  // On success sock owns the descriptor and closes it; on error it is still ours, so fail closes
  // it.
  sock.assign(asio::ip::udp::v4(), fd, ec);
  if (ec) return fail(Error(ec.message()));
  return sock;
}

std::optional<std::size_t> receive_datagram(asio::ip::udp::socket::native_handle_type fd, std::span<std::uint8_t> buf,
                                            asio::ip::udp::endpoint& source) {
  // Zeroed, so that if no address is filled in the family matches neither IPv4 nor IPv6 and the
  // datagram is dropped.
  sockaddr_storage from{};
  iovec iov{buf.data(), buf.size()};
  msghdr m{};
  m.msg_name = &from;
  m.msg_namelen = sizeof from;
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  const ssize_t n = ::recvmsg(fd, &m, MSG_DONTWAIT);
  // When a datagram is too long, recvmsg still succeeds with the part that fits, and only
  // MSG_TRUNC shows the loss. The rest is discarded, so the next call reads the next datagram.
  if (n < 0 || (m.msg_flags & MSG_TRUNC)) return std::nullopt;
  auto sender = datagram_source(from);
  if (!sender) return std::nullopt;
  // Written only on success; a failed receive leaves the caller's endpoint as it was. An empty
  // datagram is a success with length 0.
  source = *sender;
  return static_cast<std::size_t>(n);
}

// An empty result means the datagram was handed to the system, not that anyone received it.
std::optional<std::string> send_datagram(asio::ip::udp::socket::native_handle_type fd, std::string_view bytes,
                                         const asio::ip::udp::endpoint& to) {
  // The socket is bound for IPv4 alone.
  if (!to.address().is_v4()) return std::string("not an IPv4 address");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(to.port());
  sa.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
  // With MSG_DONTWAIT a full send buffer comes back as an error text instead of stalling the
  // discovery loop.
  if (::sendto(fd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) < 0)
    return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace sk::discovery
