// Video streams over a real loopback connection: the wire form, pacing by the oldest
// frame in flight, keyframe resets, and the receiver's budget and bad frames.

#include "core/net/streams/video.h"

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

// A receive window far below one large frame, so a frame left unread stays in flight.
std::shared_ptr<const quic::TransportConfig> narrow_config() {
  auto c = std::make_shared<quic::TransportConfig>(*quic::testing::roomy_config());
  c->connection_window = 256 * 1024;
  return c;
}

class VideoTest : public testing::StreamPairTest {
 protected:
  std::shared_ptr<const quic::TransportConfig> server_config() override { return narrow_config(); }
  asio::awaitable<std::optional<event::ScreenFrame>> next_frame(int tries = 2500) {
    return next_of<event::ScreenFrame>(tries);
  }
};

VideoItem item_of(std::size_t size, std::uint64_t seq, bool key = false) {
  VideoItem v;
  v.payload.assign(size, static_cast<std::uint8_t>(seq));
  v.monitor = 3;
  v.seq = seq;
  v.timestamp = 1000 + static_cast<std::uint32_t>(seq);
  v.keyframe = key;
  return v;
}

// A raw video frame: length, 17-byte header, payload.
Bytes raw_frame(std::uint32_t length, std::uint8_t flag, std::size_t payload) {
  Bytes b{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  Bytes header(17, 0);
  header[3] = 1;
  header[11] = 9;
  header[16] = flag;
  b.insert(b.end(), header.begin(), header.end());
  b.insert(b.end(), payload, 0x5a);
  return b;
}

TEST(VideoPacing, AgeLimitFollowsTheRoundTrip) {
  EXPECT_EQ(frame_age_limit(40), 250ms);
  EXPECT_EQ(frame_age_limit(100), 400ms);
  EXPECT_EQ(frame_age_limit(std::nullopt), 250ms);
}

TEST(VideoWire, HeadCarriesPreambleLengthAndFields) {
  VideoItem v = item_of(0, 0x0102030405060708ULL, true);
  v.monitor = 0x0A0B0C0D;
  v.timestamp = 0x11121314;
  auto h = video_stream_head(v);
  const std::array<std::uint8_t, 34> want{0, 0, 0, 9, 'S', 'K', 'S', 'T', 'R', 'E', 'A', 'M', 1, 0, 0, 0, 17,
                                          0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 1};
  EXPECT_EQ(h, want);
}

TEST_F(VideoTest, ItemsArriveAsScreenFramesAndOversizedOnesAreDropped) {
  log::Capture logs("warn");
  auto [q_tx, q_rx] = kit::Channel<VideoItem>::bounded(kVideoRequestCapacity);
  asio::co_spawn(io, pump_data_stream(pair.client, std::move(q_rx), clock), asio::detached);
  asio::co_spawn(io, accept_one_way_streams(pair.server, "peer", events_tx, clock), asio::detached);
  run(io, [&, q = q_tx]() -> asio::awaitable<void> {
    VideoItem empty = item_of(0, 1, true);
    CO_ASSERT((co_await q.async_send(std::move(empty))).sent());
    VideoItem too_big = item_of(kFrameLimit - kVideoHeader + 1, 2);
    CO_ASSERT((co_await q.async_send(std::move(too_big))).sent());
    VideoItem largest = item_of(kFrameLimit - kVideoHeader, 3);
    CO_ASSERT((co_await q.async_send(std::move(largest))).sent());
    auto f = co_await next_frame();
    CO_ASSERT(f);
    EXPECT_EQ(f->id, "peer");
    EXPECT_TRUE(f->payload.empty());
    EXPECT_EQ(f->stamp, 1u);
    EXPECT_EQ(f->monitor, 3u);
    EXPECT_EQ(f->third, 1001u);
    EXPECT_EQ(f->flag, 1);
    f.reset();
    auto g = co_await next_frame();
    CO_ASSERT(g);
    EXPECT_EQ(g->stamp, 3u) << "the oversized item was dropped, the next one sent";
    EXPECT_EQ(g->payload.size(), kFrameLimit - kVideoHeader);
    EXPECT_EQ(g->permit.units, g->payload.size());
    EXPECT_EQ(g->flag, 0);
  });
  EXPECT_TRUE(logs.contains("dropping a 4194305-byte video frame")) << logs.text();
}

TEST_F(VideoTest, AnOldFrameInFlightHoldsBackOrdinaryItemsAndAKeyframeResetsIt) {
  auto [q_tx, q_rx] = kit::Channel<VideoItem>::bounded(kVideoRequestCapacity);
  asio::co_spawn(io, pump_data_stream(pair.client, std::move(q_rx), clock), asio::detached);
  run(io, [&, q = q_tx]() -> asio::awaitable<void> {
    int accepted = 0;
    std::vector<quic::RecvStream> streams;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (;;) {
        auto s = co_await pair.server.accept_uni();
        if (!s) co_return;
        ++accepted;
        streams.push_back(std::move(s.value()));
      }
    }, asio::detached);
    auto wait_for = [&](int n) -> asio::awaitable<bool> {
      for (int i = 0; i < 1500 && accepted < n; ++i) co_await pause(2ms);
      co_return accepted >= n;
    };
    // A 1 MiB frame that the receiver leaves unread cannot be settled past its window.
    VideoItem old_frame = item_of(1 << 20, 1);
    CO_ASSERT((co_await q.async_send(std::move(old_frame))).sent());
    CO_ASSERT(co_await wait_for(1));
    clock.advance(300ms);
    VideoItem waiting = item_of(10, 2);
    CO_ASSERT((co_await q.async_send(std::move(waiting))).sent());
    co_await pause(200ms);
    EXPECT_EQ(accepted, 1) << "an ordinary item waits while the oldest frame is past the age limit";

    // Reading the old frame settles it, and the waiting item goes.
    auto whole = co_await read_stream_frame(streams[0], 16, clock);
    CO_ASSERT(whole.ok());
    auto frame = co_await read_stream_frame(streams[0], kFrameLimit, clock);
    CO_ASSERT(frame.ok());
    CO_ASSERT(co_await wait_for(2));

    VideoItem unread = item_of(1 << 20, 3);
    CO_ASSERT((co_await q.async_send(std::move(unread))).sent());
    CO_ASSERT(co_await wait_for(3));
    clock.advance(300ms);
    VideoItem keyframe = item_of(10, 4, true);
    CO_ASSERT((co_await q.async_send(std::move(keyframe))).sent());
    CO_ASSERT(co_await wait_for(4));  // a keyframe goes at once
    quic::StreamError reset;
    for (;;) {
      auto piece = co_await streams[2].read_chunk(1 << 20);
      if (!piece) {
        reset = piece.error();
        break;
      }
      CO_ASSERT(piece.value());  // the abandoned frame was not finished
    }
    EXPECT_EQ(reset.kind, quic::StreamErrorKind::Reset);
    EXPECT_EQ(reset.code, kAbandonedFrame);
    pair.client.close(0, "done");
  });
}

TEST_F(VideoTest, AFrameThatDoesNotFitDropsTheRestOfItsStream) {
  log::Capture logs("debug");
  auto budget = ByteBudget::create(100);
  run(io, [&]() -> asio::awaitable<void> {
    auto s = co_await pair.client.open_uni();
    CO_ASSERT(s.ok());
    Bytes two = raw_frame(17 + 80, 1, 80);
    Bytes more = raw_frame(17 + 50, 0, 50);
    two.insert(two.end(), more.begin(), more.end());
    two.insert(two.end(), more.begin(), more.end());
    CO_ASSERT((co_await s->write_all(two)).ok());
    auto r = co_await pair.server.accept_uni();
    CO_ASSERT(r.ok());
    asio::co_spawn(io, receive_video_stream(std::move(r.value()), "peer", events_tx, budget, clock),
                   asio::detached);
    auto first = co_await next_frame();
    CO_ASSERT(first);
    EXPECT_EQ(first->payload.size(), 80u);
    co_await pause(50ms);
    first.reset();  // units free again, yet the stream stays dropped
    (void)s->finish();
    EXPECT_FALSE(co_await next_frame(50));

    auto t = co_await pair.client.open_uni();
    CO_ASSERT(t.ok());
    CO_ASSERT((co_await t->write_all(more)).ok());
    (void)t->finish();
    auto r2 = co_await pair.server.accept_uni();
    CO_ASSERT(r2.ok());
    asio::co_spawn(io, receive_video_stream(std::move(r2.value()), "peer", events_tx, budget, clock),
                   asio::detached);
    auto again = co_await next_frame();
    CO_ASSERT(again);  // a new stream is received once units are free
    EXPECT_EQ(again->payload.size(), 50u);
  });
  EXPECT_TRUE(logs.contains("dropping a 50-byte video frame from peer: too many arriving at once")) << logs.text();
}

TEST_F(VideoTest, BadFramesEndTheReceiverAndGiveTheBudgetBack) {
  struct Case {
    Bytes bytes;
    bool reset;
    std::string_view line;
  };
  std::vector<Case> cases;
  cases.push_back({raw_frame(16, 0, 0), false, "frame is 16 bytes, too short"});
  cases.push_back({raw_frame(kFrameLimit + 1, 0, 0), false, "frame of 4194305 bytes exceeds limit"});
  cases.push_back({raw_frame(17 + 1000, 1, 400), true, "video stream from peer ended"});
  cases.push_back({Bytes{0, 0}, false, "video stream from peer ended"});
  Bytes five_in = raw_frame(17 + 10, 0, 0);
  five_in.resize(4 + 5);
  cases.push_back({five_in, false, "video stream from peer ended: stream finished early"});
  for (auto& c : cases) {
    log::Capture logs("trace");
    auto budget = ByteBudget::create(kVideoBudget);
    run(io, [&]() -> asio::awaitable<void> {
      auto s = co_await pair.client.open_uni();
      CO_ASSERT(s.ok());
      CO_ASSERT((co_await s->write_all(c.bytes)).ok());
      auto r = co_await pair.server.accept_uni();
      CO_ASSERT(r.ok());
      bool over = false;
      asio::co_spawn(io, [&, rx = std::move(r.value())]() mutable -> asio::awaitable<void> {
        std::string peer = "peer";
        co_await receive_video_stream(std::move(rx), std::move(peer), events_tx, budget, clock);
        over = true;
      }, asio::detached);
      co_await pause(50ms);
      if (c.reset) s->reset(kAbandonedFrame);
      else (void)s->finish();
      for (int i = 0; i < 1000 && !over; ++i) co_await pause(2ms);
      EXPECT_TRUE(over);
    });
    EXPECT_FALSE(events.try_recv().item) << c.line;
    EXPECT_EQ(budget->available(), kVideoBudget) << c.line;
    EXPECT_TRUE(logs.contains(c.line)) << logs.text();
  }
}

}  // namespace
}  // namespace sk::net
