/*
 * Makes the system calls beneath the UDP transport: tuning sockets, moving runs of packets and
 * listing the machine's own addresses. A run of equal-sized packets crosses the kernel boundary as
 * one buffer plus a segment size, outwards through UDP_SEGMENT and inwards through UDP_GRO. tune
 * has to switch UDP_GRO on before receive can see such runs. When a burst is refused, send goes
 * over to one call per packet and records that in the caller's flag.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/kit/stages.h"
#include "core/quic/path_system.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace sk::quic::system {
namespace {

// Sizes the stack arrays in receive, which fills no more slots than this. The UDP transport takes
// a full batch of its own eight slots as the sign of more to read, so a smaller value here would
// mean that count is never reached.
constexpr std::size_t kMaxSlots = 8;
// GRO's segment size, and the receive time while stages are marked.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(timespec));

socklen_t to_sockaddr(const Addr& to, sockaddr_storage& ss) {
  std::memcpy(&ss, to.data(), to.size());
  return static_cast<socklen_t>(to.size());
}

// True means the burst is dealt with, whether sent or dropped; false makes send turn offload off
// and repeat the data packet by packet.
bool send_gso(int fd, sockaddr_storage& ss, socklen_t sl, std::span<const std::uint8_t> data, std::size_t segment) {
  iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
  // Aligned because the cmsghdr is written in place inside this array.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
  msghdr msg{};
  msg.msg_name = &ss;
  msg.msg_namelen = sl;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_UDP;
  cm->cmsg_type = UDP_SEGMENT;
  cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
  const auto seg = static_cast<std::uint16_t>(segment);
  std::memcpy(CMSG_DATA(cm), &seg, sizeof seg);
  ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT);
  if (n >= 0) return true;
  // A full buffer drops the burst like a congested link would; other errors mean no offload.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ECONNREFUSED;
}

}  // namespace

// The results of the last attempts go unchecked on purpose of function: a socket with smaller
// buffers or without GRO still carries packets.
void tune(asio::ip::udp::socket& s) {
  // Large buffers keep bursts from being dropped; the force variant works where permitted.
  int size = 8 * 1024 * 1024;
  const int fd = s.native_handle();
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  // Let the kernel hand over runs of packets from one sender in one read.
  int on = 1;
  ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
  // Decided once per socket: one tuned while stages are off delivers no kernel timestamps later.
  if (kit::stages::on()) ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

void send(asio::ip::udp::socket& s, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment,
          bool& offload) {
  const int fd = s.native_handle();
  sockaddr_storage ss{};
  socklen_t sl = to_sockaddr(to, ss);
  // 3000 bytes at segment 1200 try offload; 1200 bytes at 1200 are a single packet and go straight
  // to the loop.
  if (segment < data.size() && offload) {
    if (send_gso(fd, ss, sl, data, segment)) return;
    offload = false;  // the kernel refused segmentation offload: send one by one from now on
  }
  // A refused burst falls through to here, so its packets still go out, each in its own call.
  for (std::size_t off = 0; off < data.size(); off += segment) {
    std::size_t n = std::min(segment, data.size() - off);
    ::sendto(fd, data.data() + off, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), sl);
  }
}

std::size_t receive(asio::ip::udp::socket& s, std::span<std::uint8_t> bufs, std::size_t slot_size,
                    std::span<Received> out) {
  const int fd = s.native_handle();
  const std::size_t slots = std::min({out.size(), kMaxSlots, bufs.size() / slot_size});
  std::array<mmsghdr, kMaxSlots> msgs{};
  std::array<iovec, kMaxSlots> iov{};
  std::array<sockaddr_storage, kMaxSlots> names{};
  alignas(cmsghdr) std::array<std::array<char, kControlSize>, kMaxSlots> control{};
  for (std::size_t k = 0; k < slots; ++k) {
    // Slot k starts at k * slot_size however little the others hold; drain finds its data by the
    // same sum.
    iov[k] = {bufs.data() + k * slot_size, slot_size};
    msgs[k].msg_hdr.msg_name = &names[k];
    msgs[k].msg_hdr.msg_namelen = sizeof names[k];
    msgs[k].msg_hdr.msg_iov = &iov[k];
    msgs[k].msg_hdr.msg_iovlen = 1;
    msgs[k].msg_hdr.msg_control = control[k].data();
    msgs[k].msg_hdr.msg_controllen = control[k].size();
  }
  // Takes what is queued without waiting. Fewer messages than slots tells drain that the socket
  // has run dry.
  int got = ::recvmmsg(fd, msgs.data(), static_cast<unsigned>(slots), MSG_DONTWAIT, nullptr);
  kit::stages::mark(kit::stages::Stage::Received);
  // Would block, interrupted, or an ICMP error reported on the socket: try again later.
  if (got <= 0) return 0;
  for (int k = 0; k < got; ++k) {
    const msghdr& msg = msgs[k].msg_hdr;
    const auto n = static_cast<std::size_t>(msgs[k].msg_len);
    // Without a GRO message the slot holds one datagram, so the segment is its whole length. With
    // one, 3000 bytes and a GRO size of 1200 stand for three packets, the last of 600.
    std::size_t segment = n;
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(const_cast<msghdr*>(&msg), cm)) {
      if (cm->cmsg_level == SOL_UDP && cm->cmsg_type == UDP_GRO) {
        int seg = 0;
        std::memcpy(&seg, CMSG_DATA(cm), sizeof seg);
        if (seg > 0) segment = static_cast<std::size_t>(seg);
      } else if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_TIMESTAMPNS) {
        timespec t{};
        std::memcpy(&t, CMSG_DATA(cm), sizeof t);
        kit::stages::mark_at(kit::stages::Stage::KernelReceived,
                             kit::stages::from_realtime(std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec));
      }
    }
    Received& r = out[static_cast<std::size_t>(k)];
    // Reset first, so a slot passed over below keeps nothing from an earlier use. An empty
    // datagram takes that way, as its length and segment are both 0.
    r = Received{};
    if (msg.msg_namelen > r.from.capacity() || segment == 0) continue;
    std::memcpy(r.from.data(), &names[k], msg.msg_namelen);
    r.from.resize(msg.msg_namelen);
    r.size = n;
    r.segment = segment;
  }
  // Skipped slots count too, so the caller's indices match and a full batch still reads as full.
  return static_cast<std::size_t>(got);
}

std::vector<asio::ip::address> interface_addresses() {
  std::vector<asio::ip::address> out;
  ifaddrs* list = nullptr;
  // Failure gives an empty list, the same as a machine with no interface up but loopback.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // The address pointer can be null for an interface without one, so it is tested before the
    // family is read.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, b.size());
      out.push_back(asio::ip::address_v4(b));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* s6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &s6->sin6_addr, b.size());
      // The scope id ties a link-local address to its interface; the bytes alone do not say which
      // link is meant.
      out.push_back(asio::ip::address_v6(b, s6->sin6_scope_id));
    }
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace sk::quic::system
