#include <winsock2.h>
#include <mswsock.h>

#include <algorithm>

#include "core/kit/stages.h"
#include "core/quic/adapters_win32.h"
#include "core/quic/path_system.h"

namespace sk::quic::system {

void tune(asio::ip::udp::socket& s) {
  // Large buffers keep bursts from being dropped.
  asio::error_code ec;
  s.set_option(asio::socket_base::receive_buffer_size(8 * 1024 * 1024), ec);
  s.set_option(asio::socket_base::send_buffer_size(8 * 1024 * 1024), ec);
  // Windows fails the next read after an ICMP "port unreachable" for a sent datagram; on one socket
  // shared by all peers that says nothing useful, so it is switched off.
  BOOL report = FALSE;
  DWORD bytes = 0;
  ::WSAIoctl(s.native_handle(), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr, nullptr);
}

void send(asio::ip::udp::socket& s, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment,
          bool& offload) {
  // One datagram per segment: no send offload is asked of Windows.
  for (std::size_t off = 0; off < data.size(); off += segment) {
    const std::size_t n = std::min(segment, data.size() - off);
    asio::error_code ec;
    s.send_to(asio::buffer(data.data() + off, n), to, 0, ec);
  }
}

std::size_t receive(asio::ip::udp::socket& s, std::span<std::uint8_t> bufs, std::size_t slot_size,
                    std::span<Received> out) {
  const std::size_t slots = std::min(out.size(), bufs.size() / slot_size);
  std::size_t got = 0;
  for (; got < slots; ++got) {
    Received& r = out[got];
    r = Received{};
    asio::error_code ec;
    const std::size_t n = s.receive_from(asio::buffer(bufs.data() + got * slot_size, slot_size), r.from, 0, ec);
    // Would block, or an error reported on the socket: the rest waits for the next wake-up.
    if (ec) break;
    r.size = n;
    r.segment = n;
  }
  kit::stages::mark(kit::stages::Stage::Received);
  return got;
}

std::vector<asio::ip::address> interface_addresses() {
  std::vector<asio::ip::address> out;
  auto list = adapters::list();
  if (!list) return out;
  for (const auto& a : *list) {
    if (!a.up || a.loopback()) continue;
    for (const auto& n : a.unicast) out.push_back(n.addr);
  }
  return out;
}

}  // namespace sk::quic::system
