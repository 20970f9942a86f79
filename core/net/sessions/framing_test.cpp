// Frames over a real loopback connection: the limits, the short reads and the time limits.

#include "core/net/sessions/framing.h"

#include <gtest/gtest.h>

#include <asio/detached.hpp>

#include "core/kit/testing.h"
#include "core/kit/time.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using quic::testing::run;

struct StreamPair {
  quic::SendStream tx;
  quic::RecvStream rx;
};

class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = quic::testing::make_endpoint(io, quic::testing::roomy_config());
    b = quic::testing::make_endpoint(io, quic::testing::roomy_config());
    pair = run(io, quic::testing::connect(a, b));
  }
  // A one-way stream from a to b; the receiver is accepted once the first byte goes.
  asio::awaitable<StreamPair> open(std::span<const std::uint8_t> first) {
    auto s = co_await pair.client.open_uni();
    EXPECT_TRUE(s.ok());
    (void)co_await s->write_all(first);
    auto r = co_await pair.server.accept_uni();
    EXPECT_TRUE(r.ok());
    co_return StreamPair{std::move(s.value()), std::move(r.value())};
  }
  ManualClock clock;  // outlives the io_context, whose pending waits use it
  asio::io_context io;
  quic::Endpoint a, b;
  quic::testing::Pair pair;
};

Bytes abc() { return Bytes{1, 2, 3}; }

Bytes be(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n)};
}

TEST_F(FramingTest, FramesRoundTripUpToTheLimit) {
  run(io, [&]() -> asio::awaitable<void> {
    auto s = co_await pair.client.open_uni();
    CO_ASSERT(s.ok());
    auto& tx = s.value();
    CO_ASSERT((co_await write_stream_frame(tx, {})).ok());
    Bytes big(kFrameLimit, 7);
    CO_ASSERT((co_await write_stream_frame(tx, big)).ok());
    Bytes over(kFrameLimit + 1, 1);
    auto r = co_await write_stream_frame(tx, over);
    EXPECT_EQ(r.error().message(), "frame too large");
    Bytes header(14, 2);
    const Bytes just_fits(kFrameLimit - 14, 3);
    const Bytes one_over(kFrameLimit - 13, 3);
    CO_ASSERT((co_await write_frame_parts(tx, header, just_fits)).ok());
    EXPECT_EQ((co_await write_frame_parts(tx, header, one_over)).error().message(),
              "frame too large");
    Bytes three = abc();
    CO_ASSERT((co_await write_owned_frame(tx, std::move(three))).ok());
    (void)tx.finish();

    auto in = co_await pair.server.accept_uni();
    CO_ASSERT(in.ok());
    auto& rx = in.value();
    auto empty = co_await read_stream_frame(rx, kFrameLimit);
    CO_ASSERT(empty.ok());
    EXPECT_TRUE(empty->empty());
    auto whole = co_await read_stream_frame(rx, kFrameLimit);
    CO_ASSERT(whole.ok());
    EXPECT_EQ(*whole, big);
    auto parts = co_await read_stream_frame(rx, kFrameLimit);
    CO_ASSERT(parts.ok());
    EXPECT_EQ(parts->size(), kFrameLimit);
    EXPECT_EQ((*parts)[13], 2);
    EXPECT_EQ((*parts)[14], 3);
    auto owned = co_await read_stream_frame(rx, 3);
    CO_ASSERT(owned.ok());
    EXPECT_EQ(*owned, abc());
    // The end of the stream inside a length is the QUIC layer's error.
    EXPECT_FALSE((co_await read_frame_length(rx, 10)).ok());
  });
}

TEST_F(FramingTest, LengthOverTheLimitIsRefusedBeforeTheBody) {
  run(io, [&]() -> asio::awaitable<void> {
    Bytes bytes = be(101);
    bytes.push_back(9);
    auto s = co_await open(bytes);
    auto r = co_await read_frame_length(s.rx, 100);
    EXPECT_EQ(r.error().message(), "frame of 101 bytes exceeds limit");
    // The body byte is still there to read.
    Bytes one(1);
    CO_ASSERT((co_await s.rx.read_exact(one)).ok());
    EXPECT_EQ(one[0], 9);
  });
}

TEST_F(FramingTest, StreamEndingInsideABodyNamesWhatIsMissing) {
  run(io, [&]() -> asio::awaitable<void> {
    Bytes bytes = be(100);
    bytes.resize(14, 5);
    auto s = co_await open(bytes);
    (void)s.tx.finish();
    auto r = co_await read_stream_frame(s.rx, 100);
    EXPECT_EQ(r.error().message(), "stream ended 90 bytes short of a frame");
  });
}

TEST_F(FramingTest, TimeLimitsFollowTheClock) {
  run(io, [&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Moves the manual clock on, a second every few milliseconds, while the reads below wait.
    auto done = kit::testing::keep_clock_moving(ex, clock, 1s, 2ms);
    Bytes bytes = be(100);
    bytes.resize(14, 5);
    auto s = co_await open(bytes);
    auto stalled = co_await read_stream_frame(s.rx, 100, clock);
    EXPECT_EQ(stalled.error().message(), "a frame stopped arriving 90 bytes short");

    const Bytes zero = be(0);
    auto quiet = co_await open(zero);
    Bytes len(4);
    CO_ASSERT((co_await quiet.rx.read_exact(len)).ok());
    auto none = co_await read_message(quiet.rx, 10s, "ready", clock);
    EXPECT_EQ(none.error().message(), "no ready");

    const Bytes too_long = be(kHandshakeFrameLimit + 1);
    auto huge = co_await open(too_long);
    auto refused = co_await read_message(huge.rx, 10s, "hello", clock);
    EXPECT_EQ(refused.error().message(), "frame of 131073 bytes exceeds limit");
    *done = true;
  });
}

// The stall time runs from the last piece, not from the start of the frame.
TEST_F(FramingTest, PiecesInsideTheStallTimeKeepALongFrameGoing) {
  run(io, [&]() -> asio::awaitable<void> {
    Bytes first = be(90);
    first.resize(14, 1);
    auto s = co_await open(first);
    // Each piece is taken by the reader before the clock moves on, so no two moves of 15 s
    // pass between pieces however slowly the machine runs.
    asio::co_spawn(co_await asio::this_coro::executor, [](ManualClock& clock, quic::SendStream& tx,
                                                          quic::testing::Pair& pair) -> asio::awaitable<void> {
      for (int i = 0; i < 8; ++i) {
        co_await quic::testing::until_taken(pair.client, pair.server);
        clock.advance(15s);
        Bytes piece(10, static_cast<std::uint8_t>(i + 2));
        (void)co_await tx.write_all(piece);
      }
    }(clock, s.tx, pair), asio::detached);
    auto r = co_await read_stream_frame(s.rx, 100, clock);
    CO_ASSERT(r.ok());
    EXPECT_EQ(r->size(), 90u);
    EXPECT_EQ(r->front(), 1);
    EXPECT_EQ(r->back(), 9);
  });
}

}  // namespace
}  // namespace sk::net
