#pragma once
// An in-memory network for tests of the layers above: endpoints attached to it exchange their
// packets without sockets, each delivered on its receiver's executor. The real QUIC and TLS run on
// top, so connections behave as they do over UDP.

#include <map>
#include <memory>
#include <mutex>

#include "core/quic/path.h"

namespace sk::quic {

class MemoryNetwork : public std::enable_shared_from_this<MemoryNetwork> {
 public:
  static std::shared_ptr<MemoryNetwork> make() { return std::shared_ptr<MemoryNetwork>(new MemoryNetwork()); }
  // A packet transport at `addr`; packets sent to an address nobody holds are lost.
  std::shared_ptr<PacketTransport> attach(const asio::any_io_executor& ex, const Addr& addr);

 private:
  class Port;
  friend class Port;
  MemoryNetwork() = default;
  void deliver(const Addr& from, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment);
  void detach(const Addr& addr, const Port* port);

  std::mutex mu_;
  std::map<Addr, std::weak_ptr<Port>> ports_;
};

}  // namespace sk::quic
