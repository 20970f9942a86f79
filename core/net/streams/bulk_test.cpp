// Bulk streams over a real loopback connection: chunks in queue order, the
// recognition of the first frame, and the budget that holds the reader back.

#include "core/net/streams/bulk.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "core/base/log.h"
#include "core/net/sessions/framing.h"
#include "core/net/streams/stream_test_util.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using quic::testing::run;

asio::awaitable<void> pause(std::chrono::milliseconds d) { co_await testing::pause_for(d); }

class BulkTest : public testing::StreamPairTest {
 protected:
  asio::awaitable<std::optional<event::ItemArrived>> next_chunk() { return next_of<event::ItemArrived>(); }
};

// Gives nine bytes, the eight letters and the kind, so a preamble is always shorter than the
// 14-byte bulk header.
Bytes preamble(std::uint8_t kind) {
  std::string_view text = "SKSTREAM";
  Bytes b(text.begin(), text.end());
  b.push_back(kind);
  return b;
}

// Each of the 14 bytes has its own value, so a field in the wrong place or in the wrong byte order
// shows at once: 8 bytes of seq, 2 of item, 4 of chunk.
TEST(BulkHeader, FieldsAreBigEndianAndRoundTrip) {
  auto h = bulk_header(0x0102030405060708ULL, 0x090A, 0x0B0C0D0E);
  EXPECT_EQ(h, (std::array<std::uint8_t, 14>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  auto back = parse_bulk_header(h);
  EXPECT_EQ(back.seq, 0x0102030405060708ULL);
  EXPECT_EQ(back.item, 0x090A);
  EXPECT_EQ(back.chunk, 0x0B0C0D0Eu);
}

TEST_F(BulkTest, ChunksArriveInQueueOrderWithTheirFields) {
  auto [q_tx, q_rx] = kit::Channel<BulkChunk>::bounded(kBlobRequestCapacity);
  // The sender task works on the client end and the accepting task on the server end. Both are
  // detached on the same io, so they advance only while run() drives it.
  asio::co_spawn(io, bulk_sender_task(pair.client, std::move(q_rx)), asio::detached);
  asio::co_spawn(io, accept_one_way_streams(pair.server, "peer", events_tx, clock), asio::detached);
  run(io, [&, q = q_tx]() -> asio::awaitable<void> {
    Bytes big(65'536);
    // 31 is odd, so the bytes pass through all 256 values before they repeat. A payload shifted by
    // a few bytes would therefore compare unequal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
    // (Chunks are built as named values: GCC 12 mishandles aggregate temporaries in co_await.)
    BulkChunk empty;
    empty.seq = 7;
    CO_ASSERT((co_await q.async_send(std::move(empty))).sent());
    // Twenty payloads of 65,536 bytes make 1,310,720, well below kBulkBudget, so the budget does
    // not hold this test back.
    for (std::uint32_t n = 1; n <= 20; ++n) {
      BulkChunk c;
      c.payload = big;
      c.seq = 7;
      c.item = 2;
      c.chunk = n;
      CO_ASSERT((co_await q.async_send(std::move(c))).sent());
    }
    auto first = co_await next_chunk();
    CO_ASSERT(first);
    EXPECT_EQ(first->id, "peer");
    EXPECT_TRUE(first->payload.empty()) << "an empty payload travels as a bare header";
    EXPECT_EQ(first->seq, 7u);
    for (std::uint32_t n = 1; n <= 20; ++n) {
      auto c = co_await next_chunk();
      CO_ASSERT(c);
      EXPECT_EQ(c->chunk, n);
      EXPECT_EQ(c->item, 2);
      EXPECT_EQ(c->payload, big);
      // The permit covers the payload alone: 65,536 units, without the 14 header bytes.
      EXPECT_EQ(c->permit.units, big.size());
    }
  });
}

TEST_F(BulkTest, FirstFramesAreToldApart) {
  // A preamble of kind Blobs, then bulk frames; a Tunnel preamble or 13 stray bytes are not read on.
  asio::co_spawn(io, accept_one_way_streams(pair.server, "peer", events_tx, clock), asio::detached);
  // The first stream shows the accepted case. The loop after it sends the same header behind first
  // frames that must be refused, so only the first frame makes the difference.
  run(io, [&]() -> asio::awaitable<void> {
    auto s = co_await pair.client.open_uni();
    CO_ASSERT(s.ok());
    Bytes pre = preamble(0);
    CO_ASSERT((co_await write_stream_frame(*s, pre)).ok());
    auto h = bulk_header(1, 1, 5);
    const Bytes part(2, 9);
    CO_ASSERT((co_await write_frame_parts(*s, h, part)).ok());
    auto c = co_await next_chunk();
    CO_ASSERT(c);
    EXPECT_EQ(c->chunk, 5u);
    EXPECT_EQ(c->payload, (Bytes(2, 9)));

    std::vector<Bytes> firsts;
    firsts.push_back(preamble(2));
    // 13 bytes are one too few for a bulk header and too many for a nine-byte preamble, so this
    // frame fits neither form.
    firsts.push_back(Bytes(13, 1));
    for (const Bytes& first : firsts) {
      auto t = co_await pair.client.open_uni();
      CO_ASSERT(t.ok());
      CO_ASSERT((co_await write_stream_frame(*t, first)).ok());
      const Bytes part(1, 1);
      CO_ASSERT((co_await write_frame_parts(*t, h, part)).ok());
      // The test never finishes t, so this wait relies on the receiving side stopping the stream.
      auto stopped = co_await t->stopped();
      EXPECT_FALSE(stopped.ok()) << "the receiver let the stream go unread";
    }
    EXPECT_FALSE(events.try_recv().item);
  });
}

TEST_F(BulkTest, APayloadWaitsUntilTheBudgetIsReleased) {
  // A budget of 100 units makes the arithmetic visible: 80 are taken by the first payload, 20 stay
  // free, and the second needs 50.
  auto budget = ByteBudget::create(100);
  run(io, [&]() -> asio::awaitable<void> {
    auto s = co_await pair.client.open_uni();
    CO_ASSERT(s.ok());
    auto h = bulk_header(1, 0, 0);
    const Bytes part(80, 1);
    CO_ASSERT((co_await write_frame_parts(*s, h, part)).ok());
    auto r = co_await pair.server.accept_uni();
    CO_ASSERT(r.ok());
    // The receiver is started directly, not through accept_one_way_streams, so that the test can
    // pass its own small budget. No frame was read beforehand, hence the nullopt.
    asio::co_spawn(io, receive_bulk_stream(std::move(r.value()), "peer", budget, events_tx, std::nullopt, clock),
                   asio::detached);
    auto first = co_await next_chunk();
    CO_ASSERT(first);
    EXPECT_EQ(budget->available(), 20u);
    h = bulk_header(1, 0, 1);
    const Bytes second_part(50, 2);
    CO_ASSERT((co_await write_frame_parts(*s, h, second_part)).ok());
    // This is a real timer, not the fixture's manual clock: the receiver gets time to deliver the
    // second chunk wrongly before the check.
    co_await pause(100ms);
    EXPECT_FALSE(events.try_recv().item) << "50 bytes do not fit in the 20 left";
    // Dropping the event drops its permit too. The free units go from 20 back to 100, and the
    // waiting 50 can be taken.
    first.reset();  // the consumer lets the first payload go
    auto second = co_await next_chunk();
    CO_ASSERT(second);
    EXPECT_EQ(second->payload, Bytes(50, 2)) << "nothing was lost while it waited";
    (void)s->finish();
  });
}

TEST_F(BulkTest, BadFramesEndTheReceiverDeliverNothingAndGiveTheBudgetBack) {
  struct Case {
    Bytes bytes;
    std::string_view line;  // empty: no line at all
  };
  // The four-byte big-endian length that precedes a stream frame; 13 becomes 0, 0, 0, 13.
  auto length = [](std::uint32_t n) {
    return Bytes{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  };
  std::vector<Case> cases;
  Bytes short_frame = length(13);
  short_frame.resize(4 + 13);
  cases.push_back({short_frame, "frame is 13 bytes, too short"});
  // Only the length is sent, so the refusal has to come from the number itself and not from
  // reading a body.
  cases.push_back({length(kFrameLimit + 1), "frame of 4194305 bytes exceeds limit"});
  // Announces 100 bytes but brings 3, so the stream ends inside the 14-byte header.
  Bytes three_in = length(100);
  three_in.resize(4 + 3);
  cases.push_back({three_in, "bulk stream from peer ended: stream finished early"});
  // Announces a header and 50 payload bytes but brings only 20 of the 50. Units are taken before a
  // payload is read, so this case checks that a read failing halfway returns them.
  Bytes cut_payload = length(14 + 50);
  cut_payload.resize(4 + 14 + 20);
  cases.push_back({cut_payload, "bulk stream from peer ended"});
  cases.push_back({Bytes{}, ""});
  // Each case has its own log capture and budget, so a line or a lost unit from one cannot affect
  // the next.
  for (auto& c : cases) {
    log::Capture logs("debug");
    auto budget = ByteBudget::create(kBulkBudget);
    run(io, [&]() -> asio::awaitable<void> {
      auto s = co_await pair.client.open_uni();
      CO_ASSERT(s.ok());
      if (!c.bytes.empty()) CO_ASSERT((co_await s->write_all(c.bytes)).ok());
      (void)s->finish();
      // Opening a QUIC stream sends nothing by itself. In the case without bytes it is the finish
      // above that makes the stream visible here.
      auto r = co_await pair.server.accept_uni();
      CO_ASSERT(r.ok());
      std::string peer = "peer";
      std::optional<FirstBulkFrame> no_first;
      // Awaited rather than spawned, so the receiver has ended before the events and the budget
      // are checked.
      co_await receive_bulk_stream(std::move(r.value()), std::move(peer), budget, events_tx, std::move(no_first), clock);
    });
    EXPECT_FALSE(events.try_recv().item) << c.line;
    EXPECT_EQ(budget->available(), kBulkBudget) << c.line;
    if (c.line.empty()) {
      EXPECT_FALSE(logs.contains("bulk stream")) << logs.text();
    }
    else EXPECT_TRUE(logs.contains(c.line)) << logs.text();
  }
}

TEST_F(BulkTest, AQueueThatClosesUnusedOpensNoStream) {
  auto [q_tx, q_rx] = kit::Channel<BulkChunk>::bounded(kBlobRequestCapacity);
  // Drops the sender, which closes the queue before a chunk was ever put in.
  q_tx = {};
  run(io, [&, rx = std::move(q_rx)]() mutable -> asio::awaitable<void> {
    co_await bulk_sender_task(pair.client, std::move(rx));
    asio::steady_timer t(io);
    // The accept runs on its own because it is expected to stay waiting; the flag still being
    // false after the pause is the result.
    bool accepted = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto s = co_await pair.server.accept_uni();
      accepted = s.ok();
    }, asio::detached);
    co_await pause(100ms);
    EXPECT_FALSE(accepted);
    pair.client.close(0, "done");
  });
}

}  // namespace
}  // namespace sk::net
