#pragma once
// Base of the test transports that sit over another one: everything goes straight through to
// `inner_`, and each wrapper overrides only what it watches or changes.

#include <atomic>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/quic/path.h"

namespace sk::quic::testing {

class WrappedTransport : public PacketTransport {
 public:
  explicit WrappedTransport(std::shared_ptr<PacketTransport> inner) : inner_(std::move(inner)) {}
  void start(Receiver r) override { inner_->start(std::move(r)); }
  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    inner_->send(local, to, data, segment);
  }
  Addr local_for(const Addr& to) const override { return inner_->local_for(to); }
  std::vector<Addr> local_addresses() const override { return inner_->local_addresses(); }
  void close() override { inner_->close(); }

 protected:
  std::shared_ptr<PacketTransport> inner_;
};

// Cut off both ways until opened, so that a connection begins on the relay and finds its direct
// way afterwards. Any thread may open it.
class OpensLater final : public WrappedTransport {
 public:
  using WrappedTransport::WrappedTransport;
  void open() { cut_ = false; }
  void start(Receiver r) override {
    Receiver mine;
    mine.packet = [this, r](const Addr& l, const Addr& f, std::span<const std::uint8_t> p) {
      if (!cut_) r.packet(l, f, p);
    };
    mine.batch_done = r.batch_done;
    inner_->start(std::move(mine));
  }
  void send(const Addr& l, const Addr& to, std::span<const std::uint8_t> d, std::size_t seg) override {
    if (!cut_) inner_->send(l, to, d, seg);
  }

 private:
  std::atomic<bool> cut_{true};
};

}  // namespace sk::quic::testing
