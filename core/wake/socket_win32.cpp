#include "core/wake/socket.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "core/config/files/files.h"

namespace sk::wake {
namespace {

// The system's own error: it is what a failed wake-up reports.
Error socket_error(const asio::error_code& ec) { return fsutil::system_error(ec); }

}  // namespace

// Winsock through asio, which also starts Winsock for the process.
struct BroadcastSocket::State {
  asio::io_context io;
  asio::ip::udp::socket socket{io};
};

BroadcastSocket::BroadcastSocket() : state_(new State) {}

BroadcastSocket::~BroadcastSocket() { delete state_; }

Status BroadcastSocket::open() {
  asio::error_code ec;
  state_->socket.open(asio::ip::udp::v4(), ec);
  if (ec) return socket_error(ec);
  state_->socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) return socket_error(ec);
  state_->socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) return socket_error(ec);
  return {};
}

Status BroadcastSocket::send(const Target& t, std::span<const std::uint8_t> datagram) {
  asio::error_code ec;
  const asio::ip::udp::endpoint to(asio::ip::address_v4(t.addr), t.port);
  const std::size_t n = state_->socket.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, ec);
  if (ec) return socket_error(ec);
  if (n != datagram.size()) return Error("the datagram went out cut short");
  return {};
}

}  // namespace sk::wake
