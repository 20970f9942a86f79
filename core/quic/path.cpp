/*
 * Carries QUIC packets over one UDP socket per address family. bind_udp opens the sockets; start
 * then arms a read wait on each, and a wake-up runs drain, which reads a batch, cuts it into
 * packets for the receiver, and either posts itself again or goes back to waiting. Sends pick a
 * socket by the destination's family and hand the data to the system functions. closed_ is tested
 * again after each callback, because the receiver may close the transport from inside one.
 */
#include "core/quic/path.h"

#include <algorithm>
#include <array>

#include <asio/ip/udp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>

#include "core/kit/stages.h"
#include "core/quic/path_system.h"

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
      // With port 0 the system has picked a number by now. Reading it back lets IPv6 ask for the
      // same one: IPv4 on 50123 makes IPv6 try 50123 first.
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
    // Index i means the same socket in locals_ and sockets_; socket_for and drain rely on it.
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
    kit::stages::mark(kit::stages::Stage::SendCalled);
    system::send(*s, to, data, segment, gso_);
    kit::stages::mark(kit::stages::Stage::Sent);
  }

  Addr local_for(const Addr& to) const override {
    for (const auto& l : locals_)
      if (l.address().is_v4() == to.address().is_v4()) return l;
    // Without a socket of that family this still names an address, though send drops the packet
    // because socket_for finds nothing. front() needs the entry that a successful open guarantees.
    return locals_.front();
  }

  std::vector<Addr> local_addresses() const override { return locals_; }

  void close() override {
    closed_ = true;
    // Closing cancels the pending waits, whose handlers then run with an error and release the
    // transport. The sockets stay in the vector, so indices held by handlers remain valid.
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
    // Must come before bind: a socket serving both families would claim the IPv4 port too and
    // could collide with the IPv4 socket on the same number.
    if (protocol == udp::v6()) s.set_option(asio::ip::v6_only(true), ec);
    s.bind(udp::endpoint(protocol, port), ec);
    if (ec) return Error::format("binding udp port {}: {}", port, ec.message());
    s.non_blocking(true, ec);
    system::tune(s);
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

  void wait_readable(std::size_t i) {
    // The handler owns a reference, so once started the transport lives until close or an error
    // ends the waiting.
    auto self = shared_from_this();
    sockets_[i].async_wait(udp::socket::wait_read, [self, i](const asio::error_code& ec) {
      if (ec || self->closed_) return;
      self->drain(i);
    });
  }

  void drain(std::size_t i) {
    kit::stages::mark(kit::stages::Stage::ReaderWoke);
    const Addr local = locals_[i];
    bool any = false, more = false;
    if (!closed_) {
      // Several reads per call; each may hold a run of same-sized packets (receive offload).
      std::array<system::Received, kSlots> got{};
      const std::size_t n = system::receive(sockets_[i], bufs_, kSlotSize, got);
      for (std::size_t k = 0; k < n && !closed_; ++k) {
        const std::size_t size = got[k].size, segment = got[k].segment;
        // A zero step would keep the loop below from ever advancing.
        if (segment == 0) continue;
        any = true;
        const std::uint8_t* base = bufs_.data() + k * kSlotSize;
        // A slot of 3000 bytes with segment 1200 gives packets of 1200, 1200 and 600 bytes.
        for (std::size_t off = 0; off < size && !closed_; off += segment)
          receiver_.packet(local, got[k].from, std::span<const std::uint8_t>(base + off, std::min(segment, size - off)));
      }
      more = n == kSlots;  // else the socket is empty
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
  // No UDP datagram is larger than this, so none is cut short.
  static constexpr std::size_t kSlotSize = 65536;
  asio::any_io_executor ex_;
  std::vector<udp::socket> sockets_;
  std::vector<Addr> locals_;
  Receiver receiver_;
  std::vector<std::uint8_t> bufs_ = std::vector<std::uint8_t>(kSlots * kSlotSize);
  // system::send clears this when offload is refused. Both sockets share it, so a refusal on one
  // ends offload for the other too.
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
