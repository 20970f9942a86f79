#include "core/quic/path.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include "core/kit/stages.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace sk::quic {
namespace {

using asio::ip::udp;

class UdpTransport final : public PacketTransport, public std::enable_shared_from_this<UdpTransport> {
 public:
  explicit UdpTransport(const asio::any_io_executor& ex) : ex_(ex) {}

  Status open(std::uint16_t port, bool ipv4, bool ipv6) {
    std::uint16_t chosen = port;
    if (ipv4) {
      auto s = open_one(udp::v4(), chosen);
      if (!s) return s.error();
      chosen = s->local_endpoint().port();
      sockets_.push_back(std::move(*s));
    }
    if (ipv6) {
      auto s = open_one(udp::v6(), chosen);
      // The same port on IPv6 when it is free; another one otherwise.
      if (!s && port == 0 && chosen != 0) s = open_one(udp::v6(), 0);
      if (s) {
        sockets_.push_back(std::move(*s));
      } else if (!ipv4 || port != 0) {
        // An explicit port must be had on every family that exists; a machine without IPv6 is fine.
        if (!ipv4) return s.error();
      }
    }
    if (sockets_.empty()) return Error("no udp socket could be opened");
    for (auto& s : sockets_) locals_.push_back(s.local_endpoint());
    return {};
  }

  void start(Receiver receiver) override {
    receiver_ = std::move(receiver);
    for (std::size_t i = 0; i < sockets_.size(); ++i) wait_readable(i);
  }

  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    udp::socket* s = socket_for(to);
    if (!s || data.empty()) return;
    const int fd = s->native_handle();
    sockaddr_storage ss{};
    socklen_t sl = to_sockaddr(*s, to, ss);
    kit::stages::mark(kit::stages::Stage::SendCalled);
    if (segment < data.size() && gso_) {
      if (send_gso(fd, ss, sl, data, segment)) {
        kit::stages::mark(kit::stages::Stage::Sent);
        return;
      }
      gso_ = false;  // the kernel refused segmentation offload: send one by one from now on
    }
    for (std::size_t off = 0; off < data.size(); off += segment) {
      std::size_t n = std::min(segment, data.size() - off);
      ::sendto(fd, data.data() + off, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), sl);
    }
    kit::stages::mark(kit::stages::Stage::Sent);
  }

  Addr local_for(const Addr& to) const override {
    for (const auto& l : locals_)
      if (l.address().is_v4() == to.address().is_v4()) return l;
    return locals_.front();
  }

  std::vector<Addr> local_addresses() const override { return locals_; }

  void close() override {
    closed_ = true;
    for (auto& s : sockets_) {
      asio::error_code ec;
      s.close(ec);
    }
  }

 private:
  static Result<udp::socket> open_one_impl(const asio::any_io_executor& ex, udp protocol, std::uint16_t port) {
    udp::socket s(ex);
    asio::error_code ec;
    s.open(protocol, ec);
    if (ec) return Error::format("opening a udp socket: {}", ec.message());
    if (protocol == udp::v6()) s.set_option(asio::ip::v6_only(true), ec);
    s.bind(udp::endpoint(protocol, port), ec);
    if (ec) return Error::format("binding udp port {}: {}", port, ec.message());
    s.non_blocking(true, ec);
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
    if (kit::stages::on()) ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return s;
  }
  Result<udp::socket> open_one(udp protocol, std::uint16_t port) { return open_one_impl(ex_, protocol, port); }

  // From the addresses kept at bind time: asking the socket costs a system call per send.
  udp::socket* socket_for(const Addr& to) {
    for (std::size_t i = 0; i < sockets_.size(); ++i) {
      if (!sockets_[i].is_open()) continue;
      if (locals_[i].address().is_v4() == to.address().is_v4()) return &sockets_[i];
    }
    return nullptr;
  }

  static socklen_t to_sockaddr(udp::socket& s, const Addr& to, sockaddr_storage& ss) {
    std::memcpy(&ss, to.data(), to.size());
    return static_cast<socklen_t>(to.size());
  }

  static bool send_gso(int fd, sockaddr_storage& ss, socklen_t sl, std::span<const std::uint8_t> data,
                       std::size_t segment) {
    iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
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

  void wait_readable(std::size_t i) {
    auto self = shared_from_this();
    sockets_[i].async_wait(udp::socket::wait_read, [self, i](const asio::error_code& ec) {
      if (ec || self->closed_) return;
      self->drain(i);
    });
  }

  void drain(std::size_t i) {
    kit::stages::mark(kit::stages::Stage::ReaderWoke);
    const int fd = sockets_[i].native_handle();
    const Addr local = locals_[i];
    bool any = false, more = false;
    for (int round = 0; round < 1 && !closed_; ++round) {
      // Several reads per call; each may hold a run of same-sized packets (GRO).
      std::array<mmsghdr, kSlots> msgs{};
      std::array<iovec, kSlots> iov{};
      std::array<sockaddr_storage, kSlots> names{};
      alignas(cmsghdr) std::array<std::array<char, kControlSize>, kSlots> control{};
      for (std::size_t k = 0; k < kSlots; ++k) {
        iov[k] = {bufs_.data() + k * kSlotSize, kSlotSize};
        msgs[k].msg_hdr.msg_name = &names[k];
        msgs[k].msg_hdr.msg_namelen = sizeof names[k];
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
        msgs[k].msg_hdr.msg_control = control[k].data();
        msgs[k].msg_hdr.msg_controllen = control[k].size();
      }
      int got = ::recvmmsg(fd, msgs.data(), kSlots, MSG_DONTWAIT, nullptr);
      kit::stages::mark(kit::stages::Stage::Received);
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        break;  // would block, or an ICMP error reported on the socket: try again later
      }
      for (int k = 0; k < got && !closed_; ++k) {
        const msghdr& msg = msgs[k].msg_hdr;
        const auto n = static_cast<std::size_t>(msgs[k].msg_len);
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
        Addr from;
        if (msg.msg_namelen > from.capacity() || segment == 0) continue;
        std::memcpy(from.data(), &names[k], msg.msg_namelen);
        from.resize(msg.msg_namelen);
        any = true;
        const std::uint8_t* base = bufs_.data() + static_cast<std::size_t>(k) * kSlotSize;
        for (std::size_t off = 0; off < n && !closed_; off += segment)
          receiver_.packet(local, from, std::span<const std::uint8_t>(base + off, std::min(segment, n - off)));
      }
      more = static_cast<std::size_t>(got) == kSlots;  // else the socket is empty
    }
    if (any && !closed_ && receiver_.batch_done) receiver_.batch_done();
    if (closed_) return;
    if (more) {
      // Read on after what this batch set off (acknowledgements above all) has had its turn.
      asio::post(ex_, [self = shared_from_this(), i] {
        if (!self->closed_) self->drain(i);
      });
    } else {
      wait_readable(i);
    }
  }

  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kSlotSize = 65536;
  // GRO's segment size, and the receive time while stages are marked.
  static constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(timespec));
  asio::any_io_executor ex_;
  std::vector<udp::socket> sockets_;
  std::vector<Addr> locals_;
  Receiver receiver_;
  std::vector<std::uint8_t> bufs_ = std::vector<std::uint8_t>(kSlots * kSlotSize);
  bool gso_ = true;
  bool closed_ = false;
};

}  // namespace

Result<std::shared_ptr<PacketTransport>> bind_udp(const asio::any_io_executor& ex, std::uint16_t port, bool ipv4,
                                                  bool ipv6) {
  auto t = std::make_shared<UdpTransport>(ex);
  SK_CHECK(t->open(port, ipv4, ipv6));
  return std::shared_ptr<PacketTransport>(std::move(t));
}

}  // namespace sk::quic
