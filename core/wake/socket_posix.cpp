#include "core/wake/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/config/files/files.h"

namespace sk::wake {
namespace {

// The system's own error: it is what a failed wake-up reports.
Error socket_error() { return fsutil::system_error(fsutil::last_errno()); }

}  // namespace

struct BroadcastSocket::State {
  int fd = -1;
};

BroadcastSocket::BroadcastSocket() : state_(new State) {}

BroadcastSocket::~BroadcastSocket() {
  if (state_->fd >= 0) ::close(state_->fd);
  delete state_;
}

Status BroadcastSocket::open() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socket_error();
  state_->fd = fd;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const int on = 1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return socket_error();
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return socket_error();
  return {};
}

Status BroadcastSocket::send(const Target& t, std::span<const std::uint8_t> datagram) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(t.port);
  std::memcpy(&to.sin_addr, t.addr.data(), 4);
  if (::sendto(state_->fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
      static_cast<ssize_t>(datagram.size()))
    return {};
  return socket_error();
}

}  // namespace sk::wake
