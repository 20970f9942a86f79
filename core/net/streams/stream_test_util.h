#pragma once
// Two endpoints on loopback with one connection between them, and the runtime's event
// channel, for the stream tests.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>

#include "core/base/clock.h"
#include "core/net/events.h"
#include "core/quic/test_util.h"

namespace sk::net::testing {

inline asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

class StreamPairTest : public ::testing::Test {
 protected:
  // The receiving side's settings.
  virtual std::shared_ptr<const quic::TransportConfig> server_config() { return quic::testing::roomy_config(); }
  void SetUp() override {
    a = quic::testing::make_endpoint(io, quic::testing::roomy_config());
    b = quic::testing::make_endpoint(io, server_config());
    pair = quic::testing::run(io, quic::testing::connect(a, b));
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    events_tx = std::move(tx);
    events = std::move(rx);
  }
  // The next event of kind T within `tries` × 2 ms.
  template <typename T>
  asio::awaitable<std::optional<T>> next_of(int tries = 2500) {
    for (int i = 0; i < tries; ++i) {
      if (auto e = events.try_recv(); e.item) co_return std::get<T>(std::move(*e.item));
      co_await pause_for(std::chrono::milliseconds(2));
    }
    co_return std::nullopt;
  }
  ManualClock clock;
  asio::io_context io;
  quic::Endpoint a, b;
  quic::testing::Pair pair;
  EventSender events_tx;
  kit::Receiver<NetEvent> events;
};

}  // namespace sk::net::testing
