// Bulk and video items through two real sessions on loopback, from the session table's
// queues to the runtime's events.

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "core/net/streams/bulk.h"
#include "core/net/net_test_util.h"
#include "core/net/streams/video.h"
#include "core/quic/bulk_testing.h"

namespace sk::net {
namespace {

using namespace testing;
using quic::testing::run;

class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_from_env();
    auto [sa, sb] = ordered_seeds();
    a = std::make_unique<Computer>(io, "Alpha", sa);
    b = std::make_unique<Computer>(io, "Bravo", sb);
    a->pair_with(*b);
    b->pair_with(*a);
    a->serve();
    b->serve();
  }
  void TearDown() override {
    a->endpoint.close();
    b->endpoint.close();
    for (int i = 0; i < 200; ++i) io.poll();
  }
  asio::awaitable<bool> connect() {
    a->heard(*b);
    dial_pass(a->endpoint, a->opts, a->net);
    auto on_a = co_await wait_event(*a, is_kind<event::Connected>());
    auto on_b = co_await wait_event(*b, is_kind<event::Connected>());
    co_return on_a && on_b;
  }
  // B's next event of kind T, within a few seconds; other kinds are passed over.
  template <typename T>
  asio::awaitable<std::optional<T>> next_on_b(std::chrono::milliseconds limit = 5s) {
    for (auto waited = 0ms; waited < limit; waited += 1ms) {
      while (auto e = b->events.try_recv())
        if (auto* t = std::get_if<T>(&*e.item)) co_return std::move(*t);
      co_await pause(1ms);
    }
    co_return std::nullopt;
  }
  asio::io_context io;
  std::unique_ptr<Computer> a, b;
};

Bytes chunk_bytes(std::uint32_t n, std::size_t size) {
  Bytes out(size);
  std::uint32_t x = n * 2654435761u + 1;
  for (auto& byte : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<std::uint8_t>(x);
  }
  return out;
}

TEST_F(StreamsTest, SixtyFourMebibytesArriveInOrderAndTheUnreleasedHoldStopsThePayloads) {
  constexpr std::size_t kChunk = 1 << 20;
  // The receiving budget is fixed, so under wine only what comes past it shrinks, to an eighth of it.
  constexpr std::uint32_t kHeld = kBulkBudget / kChunk;
  const auto chunks = static_cast<std::uint32_t>(kHeld + kHeld / quic::testing::bulk_divisor());
  run(io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await connect());
    auto queue = blob_channel_of(*a->net, b->id());
    CO_ASSERT(queue);
    bool queued_all = false;
    asio::co_spawn(io, [&, q = *queue]() -> asio::awaitable<void> {
      for (std::uint32_t n = 0; n < chunks; ++n) {
        BulkChunk c;
        c.payload = chunk_bytes(n, kChunk);
        c.seq = 5;
        c.item = 1;
        c.chunk = n;
        if (!(co_await q.async_send(std::move(c))).sent()) co_return;
        // A send is taken at once while the queue has room, and making a chunk's bytes is the
        // test's dearest work: without a turn of the loop after each, the chunks made in a row
        // hold both ends' one thread, which a starved machine stretches past the idle limit.
        co_await asio::post(asio::use_awaitable);
      }
      queued_all = true;
    }, asio::detached);

    std::vector<event::ItemArrived> held;
    for (std::uint32_t n = 0; n < kHeld; ++n) {
      auto c = co_await next_on_b<event::ItemArrived>();
      CO_ASSERT(c);
      held.push_back(std::move(*c));
    }
    EXPECT_FALSE(co_await next_on_b<event::ItemArrived>(300ms)) << "32 MiB unreleased: no further payload is read";

    std::uint32_t next = 0;
    auto check = [&](const event::ItemArrived& c) {
      EXPECT_EQ(c.id, a->id());
      EXPECT_EQ(c.seq, 5u);
      EXPECT_EQ(c.item, 1);
      EXPECT_EQ(c.chunk, next);
      EXPECT_TRUE(c.payload == chunk_bytes(next, kChunk)) << "chunk " << next << " arrived changed";
      ++next;
    };
    // Each check makes its chunk's bytes again: a turn of the loop after each, as the writer gives.
    for (auto& c : held) {
      check(c);
      co_await asio::post(asio::use_awaitable);
    }
    held.clear();  // released: the receiver goes on
    while (next < chunks) {
      auto c = co_await next_on_b<event::ItemArrived>();
      CO_ASSERT(c);
      check(*c);
      co_await asio::post(asio::use_awaitable);
    }
    EXPECT_TRUE(queued_all);
  });
}

TEST_F(StreamsTest, VideoItemsReachTheOtherRuntimeAsScreenFrames) {
  run(io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await connect());
    auto queue = video_channel_of(*a->net, b->id());
    CO_ASSERT(std::holds_alternative<kit::Sender<VideoItem>>(queue));
    auto& q = std::get<kit::Sender<VideoItem>>(queue);
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
      VideoItem v;
      v.payload = chunk_bytes(static_cast<std::uint32_t>(seq), 50'000);
      v.monitor = 2;
      v.seq = seq;
      v.timestamp = 40 * static_cast<std::uint32_t>(seq);
      v.keyframe = seq == 1;
      CO_ASSERT((co_await q.async_send(std::move(v))).sent());
    }
    // Each frame has its own stream, so arrival order is not promised.
    std::map<std::uint64_t, event::ScreenFrame> got;
    for (int i = 0; i < 3; ++i) {
      auto f = co_await next_on_b<event::ScreenFrame>();
      CO_ASSERT(f);
      got.emplace(f->stamp, std::move(*f));
    }
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
      CO_ASSERT(got.count(seq));
      auto* f = &got.at(seq);
      EXPECT_EQ(f->id, a->id());
      EXPECT_EQ(f->stamp, seq);
      EXPECT_EQ(f->third, 40 * seq);
      EXPECT_EQ(f->monitor, 2u);
      EXPECT_EQ(f->flag != 0, seq == 1);
      EXPECT_TRUE(f->payload == chunk_bytes(static_cast<std::uint32_t>(seq), 50'000));
    }
  });
}

}  // namespace
}  // namespace sk::net
