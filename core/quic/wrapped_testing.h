#pragma once
// Base of the test transports that sit over another one: everything goes straight through to
// `inner_`, and each wrapper overrides only what it watches or changes.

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

}  // namespace sk::quic::testing
