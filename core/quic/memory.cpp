/*
 * Carries packets between ports in one process through a map from address to port. A port's send
 * goes to deliver, which finds the destination under the mutex, copies the bytes into separate
 * packets and posts them to the receiving port's executor, where receive runs the callbacks. Ports
 * own the network, but the map holds them weakly, so a dropped port goes away and detaches itself.
 */
#include "core/quic/memory.h"

#include <asio/post.hpp>

namespace sk::quic {

class MemoryNetwork::Port final : public PacketTransport, public std::enable_shared_from_this<Port> {
 public:
  Port(std::shared_ptr<MemoryNetwork> net, const asio::any_io_executor& ex, const Addr& addr)
      : net_(std::move(net)), ex_(ex), addr_(addr) {}
  ~Port() override { close(); }

  void start(Receiver receiver) override { receiver_ = std::move(receiver); }

  void send(const Addr&, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    if (!closed_) net_->deliver(addr_, to, data, segment);
  }
  Addr local_for(const Addr&) const override { return addr_; }
  std::vector<Addr> local_addresses() const override { return {addr_}; }
  void close() override {
    if (closed_) return;
    closed_ = true;
    net_->detach(addr_, this);
  }

  // Runs on this port's executor.
  void receive(const Addr& from, const std::vector<Bytes>& packets) {
    // close may have run between the post in deliver and this call.
    if (closed_ || !receiver_.packet) return;
    for (const auto& p : packets) receiver_.packet(addr_, from, p);
    if (receiver_.batch_done) receiver_.batch_done();
  }

  const asio::any_io_executor& executor() const { return ex_; }

 private:
  std::shared_ptr<MemoryNetwork> net_;
  asio::any_io_executor ex_;
  Addr addr_;
  Receiver receiver_;
  bool closed_ = false;
};

std::shared_ptr<PacketTransport> MemoryNetwork::attach(const asio::any_io_executor& ex, const Addr& addr) {
  auto port = std::make_shared<Port>(shared_from_this(), ex, addr);
  std::lock_guard lock(mu_);
  // A second attach at one address takes it over: the older port can still send but gets no more
  // packets.
  ports_[addr] = port;
  return port;
}

void MemoryNetwork::deliver(const Addr& from, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) {
  // Declared outside the locked block: if this becomes the last reference, the port's destructor
  // calls detach, which needs mu_ released.
  std::shared_ptr<Port> dest;
  {
    std::lock_guard lock(mu_);
    auto it = ports_.find(to);
    if (it != ports_.end()) dest = it->second.lock();
  }
  if (!dest || segment == 0) return;
  std::vector<Bytes> packets;
  for (std::size_t off = 0; off < data.size(); off += segment)
    packets.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(off),
                         data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), off + segment)));
  asio::post(dest->executor(), [dest, from, packets = std::move(packets)] { dest->receive(from, packets); });
}

void MemoryNetwork::detach(const Addr& addr, const Port* port) {
  std::lock_guard lock(mu_);
  auto it = ports_.find(addr);
  if (it != ports_.end()) {
    auto p = it->second.lock();
    // When close runs from the destructor the weak pointer has already expired, so comparing
    // pointers alone would leave the entry behind.
    if (!p || p.get() == port) ports_.erase(it);
  }
}

}  // namespace sk::quic
