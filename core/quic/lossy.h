#pragma once
// A packet transport for tests that drops a share of what is sent through it,
// chosen by a seeded generator so a run can be repeated.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>

#include "core/quic/wrapped_testing.h"

namespace sk::quic::testing {

class LossyTransport final : public WrappedTransport {
 public:
  LossyTransport(std::shared_ptr<PacketTransport> inner, double loss, std::uint32_t seed)
      : WrappedTransport(std::move(inner)), loss_(loss), rng_(seed) {}
  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    for (std::size_t off = 0; off < data.size(); off += segment) {
      auto one = data.subspan(off, std::min(segment, data.size() - off));
      if (std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) {
        ++dropped;
        continue;
      }
      inner_->send(local, to, one, one.size());
    }
  }
  std::uint64_t dropped = 0;

 private:
  double loss_;
  std::mt19937 rng_;
};

}  // namespace sk::quic::testing
