// Two real endpoints on loopback: authentication, protocols, streams, datagrams, closing.

#include <algorithm>

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "core/quic/detail.h"
#include "core/quic/test_util.h"

namespace sk::quic {
namespace {

using namespace std::chrono_literals;
using testing::connect;
using testing::kAlpns;
using testing::loopback_of;
using testing::make_endpoint;
using testing::run;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class QuicTest : public ::testing::Test {
 protected:
  asio::io_context io;
};

TEST_F(QuicTest, ConnectsWithBothKeysAndCarriesStreamsAndDatagrams) {
  Endpoint a = make_endpoint(io, testing::roomy_config());
  Endpoint b = make_endpoint(io, testing::roomy_config());
  ASSERT_NE(a.id(), b.id());
  ASSERT_EQ(a.id().size(), 64u);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    EXPECT_EQ(server.remote_key(), a.public_key());
    EXPECT_EQ(client.remote_key(), b.public_key());
    EXPECT_EQ(server.remote_id(), a.id());
    EXPECT_EQ(server.alpn(), "skerrivale/4");
    EXPECT_EQ(client.alpn(), "skerrivale/4");
    EXPECT_TRUE(client.is_dialled());
    EXPECT_FALSE(server.is_dialled());

    // Two-way stream: the server answers what the client wrote.
    auto bi = co_await client.open_bi();
    EXPECT_TRUE(bi.ok());
    Bytes hello = bytes_of("hello there");
    EXPECT_TRUE((co_await bi->send.write_all(hello)).ok());
    EXPECT_TRUE(bi->send.finish().ok());
    auto sbi = co_await server.accept_bi();
    EXPECT_TRUE(sbi.ok());
    Bytes got(hello.size());
    EXPECT_TRUE((co_await sbi->recv.read_exact(got)).ok());
    EXPECT_EQ(got, hello);
    auto end = co_await sbi->recv.read_chunk(100);
    EXPECT_TRUE(end.ok() && !end.value().has_value()) << "end of stream after the finish";
    const Bytes reply = bytes_of("back");
    EXPECT_TRUE((co_await sbi->send.write_all(reply)).ok());
    EXPECT_TRUE(sbi->send.finish().ok());
    auto back = co_await bi->recv.read_chunk(100);
    EXPECT_TRUE(back.ok() && back.value() && text_of(*back.value()) == "back");

    // One-way stream from the server, gathered owned buffers.
    auto uni = co_await server.open_uni();
    EXPECT_TRUE(uni.ok());
    std::vector<Bytes> parts;
    for (auto p : {"ab", "cd", "ef"}) parts.push_back(bytes_of(p));
    EXPECT_TRUE((co_await uni->write_owned(std::move(parts))).ok());
    EXPECT_TRUE(uni->finish().ok());
    auto cuni = co_await client.accept_uni();
    EXPECT_TRUE(cuni.ok());
    Bytes six(6);
    EXPECT_TRUE((co_await cuni->read_exact(six)).ok());
    EXPECT_EQ(text_of(six), "abcdef");
    auto done = co_await uni->stopped();
    EXPECT_TRUE(done.ok()) << "finished and acknowledged";

    // Datagrams both ways.
    auto max = client.max_datagram_size();
    EXPECT_TRUE(max.has_value());
    if (max) {
      EXPECT_GE(*max, 1000u);
    }
    EXPECT_TRUE(client.send_datagram(bytes_of("ping")).ok());
    auto d = co_await server.read_datagram();
    EXPECT_TRUE(d.ok() && text_of(d.value()) == "ping");
    EXPECT_TRUE(server.send_datagram(bytes_of("pong")).ok());
    auto d2 = co_await client.read_datagram();
    EXPECT_TRUE(d2.ok() && text_of(d2.value()) == "pong");
    if (max) {
      EXPECT_FALSE(client.send_datagram(Bytes(*max + 1)).ok());
      // The largest one announced really goes.
      EXPECT_TRUE(client.send_datagram(Bytes(*max, 9)).ok());
      auto big = co_await server.read_datagram();
      EXPECT_TRUE(big.ok() && big.value().size() == *max);
    }

    auto paths = client.paths();
    EXPECT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths.front().remote, loopback_of(b));
    EXPECT_TRUE(paths.front().rtt.has_value());
    EXPECT_GT(client.stats().udp_datagrams_sent, 0u);
  });
}

TEST_F(QuicTest, BindsBothFamiliesAndDialsTheAddressThatAnswers) {
  EndpointConfig cfg;
  cfg.secret_key = testing::make_seed();
  cfg.alpns = kAlpns;
  auto both = Endpoint::bind(io.get_executor(), cfg);
  ASSERT_TRUE(both.ok()) << both.error().to_string();
  auto addrs = both->local_addresses();
  ASSERT_EQ(addrs.size(), 2u);
  EXPECT_TRUE(addrs[0].address().is_v4());
  EXPECT_TRUE(addrs[1].address().is_v6());
  EXPECT_EQ(addrs[0].port(), addrs[1].port()) << "the same free port on both families";
  Endpoint a = make_endpoint(io);
  EndpointConfig v6;
  v6.secret_key = testing::make_seed();
  v6.ipv4 = false;
  auto a6 = Endpoint::bind(io.get_executor(), v6);
  ASSERT_TRUE(a6.ok());
  run(io, [&]() -> asio::awaitable<void> {
    // Over ::1.
    std::vector<Addr> six(1, Addr(asio::ip::address_v6::loopback(), addrs[1].port()));
    const auto alpns = testing::alpn_list("skerrivale/4");
    auto c6 = co_await a6->dial(six, both->public_key(), alpns, 5s);
    EXPECT_TRUE(c6.ok()) << testing::why(c6);
    // A set with a silent address first: the one that answers wins.
    asio::ip::udp::socket silent(io, Addr(asio::ip::address_v4::loopback(), 0));
    std::vector<Addr> set{silent.local_endpoint(), Addr(asio::ip::address_v4::loopback(), addrs[0].port())};
    auto c = co_await a.dial(set, both->public_key(), alpns, 5s);
    EXPECT_TRUE(c.ok()) << testing::why(c);
    if (c.ok()) {
      EXPECT_EQ(c->remote_address(), set[1]);
    }
  });
}

TEST_F(QuicTest, DiallerExpectingAnotherKeyFails) {
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io);
  Endpoint c = make_endpoint(io);
  run(io, [&]() -> asio::awaitable<void> {
    // a expects c's key but reaches b.
    const auto to_b = testing::addrs_of(b);
    const auto alpns = testing::alpn_list("skerrivale/4");
    auto r = co_await a.dial(to_b, c.public_key(), alpns, 5s);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, CloseKind::TransportError) << r.error().to_string();
      EXPECT_NE(r.error().reason.find("not the one expected"), std::string::npos) << r.error().to_string();
    }
  });
}

TEST_F(QuicTest, AcceptorRefusesDiallerShowingNoKey) {
  EndpointConfig cfg;
  cfg.ipv6 = false;
  auto keyless = detail::TestAccess::bind_keyless(io.get_executor(), cfg);
  ASSERT_TRUE(keyless.ok());
  Endpoint b = make_endpoint(io);
  run(io, [&]() -> asio::awaitable<void> {
    const auto to_b = testing::addrs_of(b);
    const auto alpns = testing::alpn_list("skerrivale/4");
    auto r = co_await keyless->dial(to_b, b.public_key(), alpns, 5s);
    EXPECT_FALSE(r.ok());
    // The next connection the acceptor reports is a proven one, not the keyless attempt.
    Endpoint good = make_endpoint(io);
    auto [client, server] = co_await connect(good, b);
    if (server) {
      EXPECT_EQ(server.remote_key(), good.public_key());
    }
  });
}

TEST_F(QuicTest, OfferingNoAcceptedProtocolFailsWithCode0x178) {
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io);
  run(io, [&]() -> asio::awaitable<void> {
    const auto to_b = testing::addrs_of(b);
    const auto alpns = testing::alpn_list("skerrivale/9");
    auto r = co_await a.dial(to_b, b.public_key(), alpns, 5s);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) {
      EXPECT_EQ(r.error().kind, CloseKind::ConnectionClosed) << r.error().to_string();
      EXPECT_EQ(r.error().code, 0x178u) << r.error().to_string();
    }
  });
}

TEST_F(QuicTest, OlderGenerationIsAcceptedAndReported) {
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io);
  run(io, [&]() -> asio::awaitable<void> {
    std::string alpn = "skerrivale/3";
    auto [client, server] = co_await connect(a, b, std::move(alpn));
    if (!client) co_return;
    EXPECT_EQ(server.alpn(), "skerrivale/3");
  });
}

TEST_F(QuicTest, NoDatagramSizeWhenThePeerTakesNone) {
  auto none = std::make_shared<TransportConfig>();
  none->max_datagram_frame = 0;
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io, none);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    EXPECT_FALSE(client.max_datagram_size().has_value());
    EXPECT_FALSE(client.send_datagram(Bytes(10, 1)).ok());
    EXPECT_TRUE(server.max_datagram_size().has_value());
  });
}

TEST_F(QuicTest, ALoneDatagramIsAcknowledgedAfterItsReaderHandedItOn) {
  // The receiver hands each datagram to another task, as the input lane does. No packet of its
  // own may leave before that task ran, and the acknowledgement still comes well before the
  // sender would probe. Rounds where the machine stalled past the hold, or stalled the wait for
  // the acknowledgement, are not judged; nor are rounds where a packet of the last exchange was
  // read only with the datagram (the acknowledgement of a PING ngtcp2 adds to every fourth lone
  // acknowledgement, held up by a starved system): two packets in are answered at once.
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io);
  int judged = 0;
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer pause(ex);
    pause.expires_after(50ms);  // the handshake's last packets settle first
    co_await pause.async_wait(asio::use_awaitable);
    using Clock = std::chrono::steady_clock;
    // Ten rounds judged, from up to two hundred: a busy machine stalls many.
    for (int i = 0; i < 200 && judged < 10; ++i) {
      // Quiet first: an acknowledgement still owed either way would make a second packet in.
      pause.expires_after(5ms);
      co_await pause.async_wait(asio::use_awaitable);
      const auto server_base = server.stats().udp_datagrams_sent;
      const auto acks_base = client.stats().udp_datagrams_received;
      const auto server_in_base = server.stats().udp_datagrams_received;
      std::optional<std::uint64_t> out_at_handover;
      std::uint64_t in_at_handover = 0;
      const auto sent_at = Clock::now();
      Clock::duration handed_after{};
      asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
        auto d = co_await server.read_datagram();
        CO_ASSERT(d.ok());
        co_await asio::post(ex, asio::use_awaitable);
        handed_after = Clock::now() - sent_at;
        in_at_handover = server.stats().udp_datagrams_received - server_in_base;
        out_at_handover = server.stats().udp_datagrams_sent - server_base;
      }, asio::detached);
      CO_ASSERT(client.send_datagram(bytes_of("move")).ok());
      // Both ends run on this thread: a wait here that overran by far is the machine stalling it.
      // When the acknowledgement left is the server's doing; how long the system then takes to
      // hand it to the client is not (under wine, starved, a packet can wait there over 10 ms).
      Clock::duration longest_wait{};
      std::optional<Clock::duration> acked_after;
      while (!out_at_handover || client.stats().udp_datagrams_received == acks_base) {
        const auto before = Clock::now();
        pause.expires_after(100us);
        co_await pause.async_wait(asio::use_awaitable);
        longest_wait = std::max(longest_wait, Clock::now() - before);
        if (!acked_after && server.stats().udp_datagrams_sent != server_base) acked_after = Clock::now() - sent_at;
      }
      if (!acked_after) acked_after = Clock::now() - sent_at;
      if (handed_after >= 900us || longest_wait >= 5ms || in_at_handover != 1) continue;
      ++judged;
      EXPECT_EQ(*out_at_handover, 0u) << "round " << i;
      EXPECT_LT(*acked_after, 20ms) << "round " << i;
    }
  });
#ifdef _WIN32
  // Under wine a hand-over can take longer than the hold in every round; nothing is judged then.
  if (judged == 0) GTEST_SKIP() << "every round stalled past the hold";
#endif
  EXPECT_GT(judged, 0) << "every round stalled past the hold";
}

TEST_F(QuicTest, CloseCodeAndReasonArrive) {
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    server.close(1, "rejected");
    auto e = co_await client.closed();
    EXPECT_EQ(e.kind, CloseKind::ApplicationClosed);
    EXPECT_EQ(e.code, 1u);
    EXPECT_EQ(e.reason, "rejected");
    auto here = server.close_error();
    EXPECT_TRUE(here && here->kind == CloseKind::LocallyClosed);
    // Streams of a closed connection report the loss.
    auto s = co_await client.open_bi();
    EXPECT_FALSE(s.ok());
  });
}

}  // namespace
}  // namespace sk::quic
