// Streams over two real loopback endpoints: flow control, limits, priorities, ends of streams,
// big transfers and idle connections.

#include <gtest/gtest.h>

#include <sodium.h>

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/quic/bulk_testing.h"
#include "core/quic/test_util.h"
#include "core/quic/wrapped_testing.h"

namespace sk::quic {
namespace {

using namespace std::chrono_literals;
using testing::bulk_config;
using testing::bulk_divisor;
using testing::connect;
using testing::make_endpoint;
using testing::run;

constexpr std::size_t MiB = 1024 * 1024;

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 12));
  return b;
}

// Waits, looking again every few milliseconds, until `cond` holds (the test's own time limit
// catches a condition that never comes).
template <typename F>
asio::awaitable<void> until(F cond) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!cond()) {
    t.expires_after(5ms);
    co_await t.async_wait(asio::use_awaitable);
  }
}

std::shared_ptr<TransportConfig> narrow_config() {
  // The limits every connection starts with before the other computer is admitted.
  auto c = std::make_shared<TransportConfig>();
  c->max_bidi_streams = 1;
  c->max_uni_streams = 0;
  c->connection_window = 256 * 1024;
  c->stream_window = 8 * MiB;
  return c;
}

class StreamTest : public ::testing::Test {
 protected:
  asio::io_context io;
  template <typename F>
  void spawn(F&& f) {
    asio::co_spawn(io, std::forward<F>(f), asio::detached);
  }
};

// Sends `total` bytes on a new one-way stream and returns the receiver's BLAKE2b hash of them
// beside the sender's.
asio::awaitable<std::pair<Bytes, Bytes>> transfer(Connection& from, Connection& to, std::size_t total) {
  auto ex = co_await asio::this_coro::executor;
  Bytes sent_hash(32), got_hash(32);
  bool sender_done = false;
  asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
    auto s = co_await from.open_uni();
    EXPECT_TRUE(s.ok());
    if (!s.ok()) co_return;
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, 32);
    std::size_t left = total;
    std::uint8_t seed = 1;
    while (left > 0) {
      std::size_t n = std::min<std::size_t>(left, 256 * 1024);
      Bytes chunk = pattern(n, seed++);
      crypto_generichash_update(&st, chunk.data(), chunk.size());
      std::vector<Bytes> one;
      one.push_back(std::move(chunk));
      auto w = co_await s->write_owned(std::move(one));
      EXPECT_TRUE(w.ok());
      if (!w.ok()) co_return;
      left -= n;
    }
    crypto_generichash_final(&st, sent_hash.data(), 32);
    EXPECT_TRUE(s->finish().ok());
    auto done = co_await s->stopped();
    EXPECT_TRUE(done.ok()) << testing::why(done);
    sender_done = true;
  }, asio::detached);
  auto r = co_await to.accept_uni();
  EXPECT_TRUE(r.ok());
  if (!r.ok()) co_return std::pair{sent_hash, got_hash};
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  std::size_t got = 0;
  for (;;) {
    auto c = co_await r->read_chunk(64 * 1024);
    EXPECT_TRUE(c.ok()) << testing::why(c);
    if (!c.ok() || !c.value()) break;
    got += c.value()->size();
    crypto_generichash_update(&st, c.value()->data(), c.value()->size());
  }
  crypto_generichash_final(&st, got_hash.data(), 32);
  EXPECT_EQ(got, total);
  co_await until([&] { return sender_done; });
  co_return std::pair{sent_hash, got_hash};
}

TEST_F(StreamTest, BigTransferArrivesIntact) {
  // A gibibyte in optimised builds; the sanitizer build moves less to stay quick.
#ifdef NDEBUG
  const std::size_t total = 1024 * MiB / bulk_divisor();
#else
  const std::size_t total = 64 * MiB / bulk_divisor();
#endif
  Endpoint a = make_endpoint(io, bulk_config());
  Endpoint b = make_endpoint(io, bulk_config());
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    auto [sent, got] = co_await transfer(client, server, total);
    EXPECT_EQ(sent, got);
  });
}

// Real UDP underneath; notes the largest packet that arrives.
class LargestArrival final : public testing::WrappedTransport {
 public:
  using WrappedTransport::WrappedTransport;
  void start(Receiver r) override {
    auto packet = std::move(r.packet);
    r.packet = [this, packet](const Addr& local, const Addr& from, std::span<const std::uint8_t> p) {
      largest = std::max(largest, p.size());
      packet(local, from, p);
    };
    inner_->start(std::move(r));
  }
  std::size_t largest = 0;
};

TEST_F(StreamTest, PacketsGrowToWhatThePathCarriesAndNoneIsSpoilt) {
  // Loopback carries far more than the 1,452-byte ceiling, so path MTU discovery takes packets
  // well past the 1,200 every connection starts with (ngtcp2 0.12 probes up to 1,444); its probes,
  // longer than the packets sent beside them, must not spoil a segmented send (that would lose
  // the packets after them).
  auto udp = bind_udp(io.get_executor(), 0, true, false);
  ASSERT_TRUE(udp.ok()) << udp.error().to_string();
  auto arrivals = std::make_shared<LargestArrival>(udp.value());
  Endpoint a = make_endpoint(io, testing::roomy_config());
  Endpoint b = make_endpoint(io, testing::roomy_config(), arrivals);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    auto [sent, got] = co_await transfer(client, server, 16 * MiB);
    EXPECT_EQ(sent, got);
    EXPECT_EQ(client.stats().packets_lost, 0u);
  });
  EXPECT_GT(arrivals->largest, 1400u);
  EXPECT_LE(arrivals->largest, 1452u);
}

TEST_F(StreamTest, ReaderThatStopsReadingStopsTheWriterWithBoundedMemory) {
  // The total only has to be well past what the two windows hold together.
  auto cfg = bulk_config();
  Endpoint a = make_endpoint(io, cfg);
  Endpoint b = make_endpoint(io, cfg);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    const std::size_t total = 96 * MiB / bulk_divisor();
    std::size_t accepted = 0;
    bool writer_done = false;
    spawn([&, c = client]() mutable -> asio::awaitable<void> {
      auto s = co_await c.open_uni();
      if (!s.ok()) co_return;
      Bytes block = pattern(MiB, 7);
      while (accepted < total) {
        auto n = co_await s->write(std::span(block).first(std::min(block.size(), total - accepted)));
        if (!n.ok()) co_return;
        accepted += n.value();
      }
      (void)s->finish();
      writer_done = true;
    });
    auto r = co_await server.accept_uni();
    CO_ASSERT(r.ok());
    // Nobody reads: the receiver holds one stream window, the sender one send window.
    co_await until([&] {
      return server.stats().recv_buffered >= cfg->stream_window && client.stats().send_buffered >= cfg->send_window;
    });
    auto ping = co_await client.open_bi();  // a round trip, so anything more in flight has landed
    EXPECT_TRUE(ping.ok());
    EXPECT_EQ(server.stats().recv_buffered, cfg->stream_window);
    EXPECT_LE(client.stats().send_buffered, cfg->send_window);
    EXPECT_FALSE(writer_done);
    EXPECT_LE(accepted, cfg->stream_window + cfg->send_window);
    // Reading again lets the writer finish.
    std::size_t got = 0;
    for (;;) {
      auto c = co_await r->read_chunk(MiB);
      if (!c.ok() || !c.value()) break;
      got += c.value()->size();
    }
    EXPECT_EQ(got, total);
    EXPECT_TRUE(writer_done);
  });
}

TEST_F(StreamTest, NarrowLimitsUntilRaised) {
  Endpoint a = make_endpoint(io, narrow_config());
  Endpoint b = make_endpoint(io, narrow_config());
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    auto first = co_await client.open_bi();
    EXPECT_TRUE(first.ok());
    bool second_open = false, uni_open = false;
    spawn([&, c = client]() mutable -> asio::awaitable<void> {
      auto s = co_await c.open_bi();
      second_open = s.ok();
      const Bytes data = pattern(10, 1);
      if (s.ok()) (void)co_await s->send.write_all(data);
    });
    spawn([&, c = client]() mutable -> asio::awaitable<void> {
      auto s = co_await c.open_uni();
      uni_open = s.ok();
    });
    // 1 MiB written, nothing read: only the connection's 256 KiB of credit arrives.
    spawn([&, s = std::move(first.value().send)]() mutable -> asio::awaitable<void> {
      const Bytes data = pattern(MiB, 3);
      (void)co_await s.write_all(data);
    });
    auto sbi = co_await server.accept_bi();
    EXPECT_TRUE(sbi.ok());
    co_await until([&] { return server.stats().recv_buffered >= 256 * 1024; });
    auto d = client.send_datagram(pattern(10, 0));  // one round trip more
    EXPECT_TRUE(d.ok());
    (void)co_await server.read_datagram();
    EXPECT_EQ(server.stats().recv_buffered, 256u * 1024);
    EXPECT_FALSE(second_open);
    EXPECT_FALSE(uni_open);

    server.set_receive_window(32 * MiB);
    server.set_max_concurrent_streams(512, 100);
    co_await until([&] { return second_open && uni_open && server.stats().recv_buffered >= MiB; });
  });
}

TEST_F(StreamTest, TenThousandOneWayStreamsAfterTheRaiseNeverRunDry) {
  Endpoint a = make_endpoint(io, narrow_config());
  Endpoint b = make_endpoint(io, narrow_config());
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    server.set_receive_window(32 * MiB);
    server.set_max_concurrent_streams(512, 100);
    constexpr int kStreams = 10'000;
    int received = 0;
    spawn([&, s = server]() mutable -> asio::awaitable<void> {
      for (int i = 0; i < kStreams; ++i) {
        auto r = co_await s.accept_uni();
        if (!r.ok()) co_return;
        Bytes four(4);
        auto rr = co_await r->read_exact(four);
        if (rr.ok()) ++received;
      }
    });
    for (int i = 0; i < kStreams; ++i) {
      auto s = co_await client.open_uni();
      CO_ASSERT(s.ok());
      Bytes four(4, static_cast<std::uint8_t>(i));
      CO_ASSERT((co_await s->write_all(four)).ok());
      CO_ASSERT(s->finish().ok());
    }
    co_await until([&] { return received == kStreams; });
  });
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

// The other side opens and ends streams as fast as it can while nobody here takes them: each one
// holds its place until it is taken, so no more than the limit in force ever wait, and the
// endpoint keeps serving its other connections.
TEST_F(StreamTest, StreamsNobodyAcceptsHoldTheirPlaces) {
  Endpoint a = make_endpoint(io, narrow_config());
  Endpoint b = make_endpoint(io, narrow_config());
  Endpoint other = make_endpoint(io, testing::roomy_config());
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    int bidi = 0, uni = 0;
    spawn([&, c = client]() mutable -> asio::awaitable<void> {
      for (;;) {
        auto s = co_await c.open_bi();
        if (!s.ok()) co_return;
        ++bidi;
        const Bytes data = pattern(10, 1);
        (void)co_await s->send.write_all(data);
        (void)s->send.finish();
      }  // dropping the receiving half stops it: the stream ends on both sides
    });
    spawn([&, c = client]() mutable -> asio::awaitable<void> {
      for (;;) {
        auto s = co_await c.open_uni();
        if (!s.ok()) co_return;
        ++uni;
        const Bytes data = pattern(10, 2);
        (void)co_await s->write_all(data);
        (void)s->finish();
      }
    });
    co_await pause(300ms);
    EXPECT_EQ(bidi, 1);
    EXPECT_EQ(uni, 0);

    server.set_receive_window(32 * MiB);
    server.set_max_concurrent_streams(512, 100);
    co_await until([&] { return bidi >= 512 && uni >= 100; });
    co_await pause(300ms);
    EXPECT_EQ(bidi, 512);
    EXPECT_EQ(uni, 100);
    EXPECT_EQ(server.stats().recv_buffered, 612u * 10);

    // Another computer's connection to the same endpoint carries its data meanwhile.
    auto second = co_await connect(other, b);
    CO_ASSERT(second.client);
    second.server.set_receive_window(32 * MiB);
    second.server.set_max_concurrent_streams(512, 100);
    auto [sent, got] = co_await transfer(second.client, second.server, 8 * MiB);
    EXPECT_EQ(sent, got);

    // Taken at last, the waiting streams still hold their bytes, and their places go back.
    Bytes ten(10);
    for (int i = 0; i < 100; ++i) {
      auto r = co_await server.accept_uni();
      CO_ASSERT(r.ok());
      CO_ASSERT((co_await r->read_exact(ten)).ok());
      EXPECT_EQ(ten, pattern(10, 2));
    }
    for (int i = 0; i < 512; ++i) {
      auto r = co_await server.accept_bi();
      CO_ASSERT(r.ok());
      CO_ASSERT((co_await r->recv.read_exact(ten)).ok());
      EXPECT_EQ(ten, pattern(10, 1));
    }
    co_await until([&] { return bidi > 512 && uni > 100; });

    // A connection that closes drops the streams that wait in its queues.
    co_await until([&] { return server.stats().recv_buffered > 0; });
    client.close(0, "bye");
    (void)co_await server.closed();
    EXPECT_FALSE((co_await server.accept_uni()).ok());
    EXPECT_FALSE((co_await server.accept_bi()).ok());
  });
}

TEST_F(StreamTest, HigherPriorityGoesFirst) {
  Endpoint a = make_endpoint(io, testing::roomy_config());
  Endpoint b = make_endpoint(io, testing::roomy_config());
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    auto low = co_await client.open_uni();
    auto high = co_await client.open_uni();
    CO_ASSERT(low.ok() && high.ok());
    low->set_priority(INT32_MIN);
    high->set_priority(5);
    EXPECT_EQ(high->priority(), 5);
    // Both queued before anything goes out; the low one first.
    std::vector<Bytes> l, h;
    l.push_back(pattern(4 * MiB, 1));
    h.push_back(pattern(2 * MiB, 2));
    EXPECT_TRUE((co_await low->write_owned(std::move(l))).ok());
    EXPECT_TRUE((co_await high->write_owned(std::move(h))).ok());
    EXPECT_TRUE(low->finish().ok());
    EXPECT_TRUE(high->finish().ok());
    std::vector<std::int64_t> finished;
    auto drain = [&](RecvStream r) -> asio::awaitable<void> {
      for (;;) {
        auto c = co_await r.read_chunk(MiB);
        if (!c.ok() || !c.value()) break;
      }
      finished.push_back(r.id());
    };
    for (int i = 0; i < 2; ++i) {
      auto r = co_await server.accept_uni();
      CO_ASSERT(r.ok());
      spawn(drain(std::move(r.value())));
    }
    co_await until([&] { return finished.size() == 2; });
    EXPECT_EQ(finished.front(), high->id());
  });
}

TEST_F(StreamTest, EndsOfStreamsAreToldApart) {
  Endpoint a = make_endpoint(io, testing::roomy_config());
  Endpoint b = make_endpoint(io, testing::roomy_config());
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    const Bytes three = pattern(3, 0);

    // Finished early: read_exact asks for more than there is.
    auto s1 = co_await client.open_uni();
    (void)co_await s1->write_all(three);
    (void)s1->finish();
    auto r1 = co_await server.accept_uni();
    Bytes ten(10);
    auto e1 = co_await r1->read_exact(ten);
    EXPECT_TRUE(!e1.ok() && e1.error().kind == StreamErrorKind::Finished);

    // Reset by the writer, with its code.
    auto s2 = co_await client.open_uni();
    (void)co_await s2->write_all(three);
    auto r2 = co_await server.accept_uni();
    CO_ASSERT((co_await r2->read_exact(std::span(ten).first(3))).ok());
    s2->reset(7);
    auto e2 = co_await r2->read_exact(ten);
    EXPECT_TRUE(!e2.ok() && e2.error().kind == StreamErrorKind::Reset && e2.error().code == 7) << testing::why(e2);

    // Stopped by the reader: the writer's stop signal and its writes say so.
    auto s3 = co_await client.open_uni();
    (void)co_await s3->write_all(three);
    auto r3 = co_await server.accept_uni();
    r3->stop(9);
    auto st = co_await s3->stopped();
    EXPECT_TRUE(!st.ok() && st.error().kind == StreamErrorKind::Stopped && st.error().code == 9) << testing::why(st);
    auto w = co_await s3->write_all(three);
    EXPECT_TRUE(!w.ok() && w.error().kind == StreamErrorKind::Stopped);

    // The same on a two-way stream whose sending half has nothing more to send.
    auto s5 = co_await client.open_bi();
    (void)co_await s5->send.write_all(three);
    auto r5 = co_await server.accept_bi();
    CO_ASSERT((co_await r5->recv.read_exact(std::span(ten).first(3))).ok());
    r5->recv.stop(11);
    auto st5 = co_await s5->send.stopped();
    EXPECT_TRUE(!st5.ok() && st5.error().kind == StreamErrorKind::Stopped) << testing::why(st5);

    // The connection goes: readers and the stop signal learn it.
    auto s4 = co_await client.open_uni();
    (void)co_await s4->write_all(three);
    auto r4 = co_await server.accept_uni();
    (void)co_await r4->read_exact(std::span(ten).first(3));
    client.close(0, "bye");
    auto e4 = co_await r4->read_chunk(10);
    EXPECT_TRUE(!e4.ok() && e4.error().kind == StreamErrorKind::ConnectionLost);
    if (!e4.ok()) {
      EXPECT_EQ(e4.error().connection.kind, CloseKind::ApplicationClosed);
    }
    auto st4 = co_await s4->stopped();
    EXPECT_TRUE(!st4.ok() && st4.error().kind == StreamErrorKind::ConnectionLost);
  });
}

TEST_F(StreamTest, IdleConnectionTimesOutAndKeepAliveKeepsOneOpen) {
  auto quiet = std::make_shared<TransportConfig>();
  quiet->idle_timeout = 300ms;
  quiet->keep_alive = 0ms;
  auto alive = std::make_shared<TransportConfig>(*quiet);
  alive->keep_alive = 50ms;
  Endpoint a = make_endpoint(io, quiet);
  Endpoint b = make_endpoint(io, quiet);
  Endpoint c = make_endpoint(io, alive);
  Endpoint d = make_endpoint(io, alive);
  run(io, [&]() -> asio::awaitable<void> {
    auto idle = co_await connect(a, b);
    auto kept = co_await connect(c, d);
    if (!idle.client || !kept.client) co_return;
    auto e = co_await idle.client.closed();
    EXPECT_EQ(e.kind, CloseKind::TimedOut);
    // Keep-alives every 50 ms: by the time ten have gone (over three idle periods) it is still up.
    auto base = kept.client.stats().udp_datagrams_sent;
    co_await until([&] { return kept.client.stats().udp_datagrams_sent >= base + 10; });
    EXPECT_FALSE(kept.client.close_error().has_value());
    EXPECT_FALSE(kept.server.close_error().has_value());
  });
}

std::uint64_t sent_by_both(const testing::Pair& p) {
  return p.client.stats().udp_datagrams_sent + p.server.stats().udp_datagrams_sent;
}

TEST_F(StreamTest, AnAnswerAFewTurnsLaterCarriesTheAcknowledgement) {
  // The answer leaves after a few hand-offs inside the loop, as a session's does; each message
  // and each answer then takes one packet, its acknowledgement riding with the next one back.
#ifdef _WIN32
  // Under wine a hand-off inside the loop often takes over the millisecond this counts on.
  GTEST_SKIP() << "wine's hand-offs are too slow to judge the acknowledgements' timing";
#endif
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io);
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = co_await connect(a, b);
    if (!pair.client) co_return;
    auto bi = co_await pair.client.open_bi();
    CO_ASSERT(bi.ok());
    const Bytes msg = pattern(40, 7);
    CO_ASSERT((co_await bi->send.write_all(msg)).ok());
    auto in = co_await pair.server.accept_bi();
    CO_ASSERT(in.ok());
    auto ex = co_await asio::this_coro::executor;
    constexpr int kRounds = 50;
    asio::co_spawn(ex, [&, peer = std::move(in.value())]() mutable -> asio::awaitable<void> {
      Bytes got(msg.size());
      for (int i = 0; i <= kRounds; ++i) {
        if (!(co_await peer.recv.read_exact(got)).ok()) co_return;
        for (int hop = 0; hop < 4; ++hop) co_await asio::post(ex, asio::use_awaitable);
        if (!(co_await peer.send.write_all(got)).ok()) co_return;
      }
    }, asio::detached);
    Bytes back(msg.size());
    CO_ASSERT((co_await bi->recv.read_exact(back)).ok());
    const auto base = sent_by_both(pair);
    // Rounds whose answer took over a millisecond, the time an acknowledgement is held for a
    // packet to ride on: on a busy machine, each may send one alone.
    unsigned slow = 0;
    for (int i = 0; i < kRounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      CO_ASSERT((co_await bi->send.write_all(msg)).ok());
      CO_ASSERT((co_await bi->recv.read_exact(back)).ok());
      slow += std::chrono::steady_clock::now() - start >= 1ms;
    }
    // An acknowledgement goes alone only where an answer was slow, never in every round.
    EXPECT_LE(sent_by_both(pair) - base, 2u * kRounds + slow + kRounds / 5) << slow << " slow rounds";
  });
}

TEST_F(StreamTest, AWriteThatNeedNotWaitIsTakenAtOnceAndCanLeaveAtOnce) {
  auto cfg = std::make_shared<TransportConfig>(*testing::roomy_config());
  cfg->send_window = 4096;
  Endpoint a = make_endpoint(io, cfg);
  Endpoint b = make_endpoint(io, cfg);
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = co_await connect(a, b);
    if (!pair.client) co_return;
    auto bi = co_await pair.client.open_bi();
    CO_ASSERT(bi.ok());
    auto pieces = [](std::size_t n, std::uint8_t seed) {
      std::vector<Bytes> v;
      v.push_back(pattern(n, seed));
      return v;
    };
    // Asked to, the packet is out before this coroutine gives the executor back.
    auto first = pieces(100, 1);
    const auto before = pair.client.stats().udp_datagrams_sent;
    EXPECT_TRUE(bi->send.try_write_owned(first, SendStream::SendNow::Yes));
    EXPECT_EQ(pair.client.stats().udp_datagrams_sent, before + 1);
    // Otherwise it waits for the turn to end, so that more can join it.
    auto second = pieces(5000, 2);
    EXPECT_TRUE(bi->send.try_write_owned(second));
    EXPECT_EQ(pair.client.stats().udp_datagrams_sent, before + 1);
    // The window is used up: nothing is taken, and the caller keeps its bytes.
    auto third = pieces(10, 3);
    EXPECT_FALSE(bi->send.try_write_owned(third, SendStream::SendNow::Yes));
    CO_ASSERT(third.size() == 1u);
    EXPECT_EQ(third[0], pattern(10, 3));
    auto in = co_await pair.server.accept_bi();
    CO_ASSERT(in.ok());
    Bytes got(5100);
    CO_ASSERT((co_await in->recv.read_exact(got)).ok());
    Bytes want = pattern(100, 1);
    const Bytes tail = pattern(5000, 2);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, want);
    // A finished half takes nothing.
    co_await until([&] { return pair.client.stats().send_buffered == 0; });
    CO_ASSERT(bi->send.finish().ok());
    EXPECT_FALSE(bi->send.try_write_owned(third));
    EXPECT_EQ(third[0], pattern(10, 3));
  });
}

// The packets that crossed one end's socket, in order, and when.
class OrderedTransport final : public testing::WrappedTransport {
 public:
  struct Crossing {
    char kind;  // 's' sent, 'r' arrived
    std::chrono::steady_clock::time_point at;
  };
  using WrappedTransport::WrappedTransport;
  void start(Receiver r) override {
    Receiver mine;
    mine.packet = [this, r](const Addr& local, const Addr& from, std::span<const std::uint8_t> p) {
      crossings.push_back({'r', std::chrono::steady_clock::now()});
      r.packet(local, from, p);
    };
    mine.batch_done = r.batch_done;
    inner_->start(std::move(mine));
  }
  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    crossings.insert(crossings.end(), (data.size() + segment - 1) / segment, {'s', std::chrono::steady_clock::now()});
    inner_->send(local, to, data, segment);
  }
  // The kinds from `from` on, as "ssr...".
  std::string order(std::size_t from) const {
    std::string out;
    for (std::size_t i = from; i < crossings.size(); ++i) out += crossings[i].kind;
    return out;
  }
  std::vector<Crossing> crossings;
};

TEST_F(StreamTest, AMessageNobodyAnswersIsStillAcknowledgedBeforeItWouldBeSentAgain) {
  // Both ends run on this one thread: where the answer came 20 ms or more after the message, the
  // machine may have held it past the 25 ms and more after which the client sends again, and
  // that message is not judged. Another goes then, up to twenty, all on one stream: a stream
  // ended between them would have its ending and the stream credit given back acknowledged in
  // packets of their own.
  auto watched = bind_udp(io.get_executor(), 0, true, false);
  ASSERT_TRUE(watched.ok());
  auto client_side = std::make_shared<OrderedTransport>(std::move(watched).value());
  Endpoint a = make_endpoint(io, nullptr, client_side);
  Endpoint b = make_endpoint(io);
  int judged = 0;
  run(io, [&]() -> asio::awaitable<void> {
    auto pair = co_await connect(a, b);
    if (!pair.client) co_return;
    auto bi = co_await pair.client.open_bi();
    CO_ASSERT(bi.ok());
    const Bytes data = pattern(40, 3);
    Bytes got(40);
    CO_ASSERT((co_await bi->send.write_all(data)).ok());
    auto in = co_await pair.server.accept_bi();
    CO_ASSERT(in.ok());
    CO_ASSERT((co_await in->recv.read_exact(got)).ok());
    asio::steady_timer wait(co_await asio::this_coro::executor);
    for (int i = 0; i < 20 && judged == 0; ++i) {
      // Nothing owed from before (the handshake's last packets, the first message's
      // acknowledgement) goes out with the message counted.
      for (auto sent = sent_by_both(pair);; sent = sent_by_both(pair)) {
        wait.expires_after(40ms);
        co_await wait.async_wait(asio::use_awaitable);
        if (sent_by_both(pair) == sent) break;
      }
      const std::size_t base = client_side->crossings.size();
      CO_ASSERT((co_await bi->send.write_all(data)).ok());
      CO_ASSERT((co_await in->recv.read_exact(got)).ok());
      co_await until([&] { return pair.client.stats().send_buffered == 0; });
      // Timed at the socket: the test's own waits are coarse under wine.
      const std::string order = client_side->order(base);
      const std::size_t answer = order.find('r');
      CO_ASSERT(!order.empty() && answer != std::string::npos);
      if (client_side->crossings[base + answer].at - client_side->crossings[base].at >= 20ms) continue;
      ++judged;
      // One packet for the message, then the acknowledgement, with no probe between. (The
      // client may answer after it: every few acknowledgements, the server asks for one.)
      EXPECT_EQ(order.substr(0, 2), "sr") << "message " << i << ": " << order;
    }
  });
  EXPECT_GT(judged, 0) << "the machine held every message up past the probe's time";
}

}  // namespace
}  // namespace sk::quic
