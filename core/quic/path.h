#pragma once
// What carries QUIC packets between endpoints. The endpoint sees one packet transport: direct UDP,
// or the path layer (paths.h) that adds relays and custom transports beneath one stable path per
// peer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/udp.hpp>

#include "core/base/error.h"
#include "core/quic/types.h"

namespace sk::quic {

class PacketTransport {
 public:
  struct Receiver {
    // One packet from `from`, arrived at the local address `local`.
    std::function<void(const Addr& local, const Addr& from, std::span<const std::uint8_t>)> packet;
    // A batch of packets has been handed over; a good moment to answer them.
    std::function<void()> batch_done;
  };

  virtual ~PacketTransport() = default;
  // Starts handing packets to the receiver on the transport's executor.
  virtual void start(Receiver receiver) = 0;
  // Sends `count` packets of `segment` bytes each (the last may be shorter), laid out one after
  // the other in `data`, from `local` to `to`. Dropping on a full buffer is allowed: QUIC recovers.
  virtual void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data,
                    std::size_t segment) = 0;
  // The local address packets to `to` leave from.
  virtual Addr local_for(const Addr& to) const = 0;
  virtual std::vector<Addr> local_addresses() const = 0;
  virtual void close() = 0;
  // The paths beneath a connection whose QUIC path runs to `remote`; `quic_path` is what QUIC
  // itself knows of it (the RTT above all).
  virtual std::vector<PathInfo> describe(const Addr& remote, const PathInfo& quic_path) const {
    return {quic_path};
  }
  // How the other side at `addr` is reached, as the layers above name it.
  virtual std::optional<RemoteAddr> remote_of(const Addr& addr) const { return RemoteAddr(addr); }
};

// UDP on all IPv4 and IPv6 addresses, on `port` (0: a free one, the same for both when possible).
Result<std::shared_ptr<PacketTransport>> bind_udp(const asio::any_io_executor& ex, std::uint16_t port,
                                                  bool ipv4 = true, bool ipv6 = true);

}  // namespace sk::quic
