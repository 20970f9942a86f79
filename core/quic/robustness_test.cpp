// The layer under bad conditions: lost packets, garbage, truncated packets and floods of
// connection attempts; and the in-memory network the layers above test with.

#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>
#include <map>
#include <random>
#include <thread>

#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include "core/quic/bulk_testing.h"
#include "core/quic/lossy.h"
#include "core/quic/memory.h"
#include "core/quic/test_util.h"

namespace sk::quic {
namespace {

using namespace std::chrono_literals;
using testing::connect;
using testing::make_endpoint;
using testing::run;

constexpr std::size_t MiB = 1024 * 1024;

using testing::LossyTransport;

std::shared_ptr<PacketTransport> udp(asio::io_context& io) {
  auto t = bind_udp(io.get_executor(), 0, true, false);
  EXPECT_TRUE(t.ok());
  return std::move(t).value();
}

asio::awaitable<Bytes> send_and_hash(Connection& from, Connection& to, std::size_t total) {
  auto ex = co_await asio::this_coro::executor;
  // Why the sending side stopped, for the failure's message.
  auto sent = std::make_shared<std::string>("still sending");
  asio::co_spawn(ex, [&from, total, sent]() -> asio::awaitable<void> {
    auto s = co_await from.open_uni();
    if (!s.ok()) {
      *sent = "open_uni: " + testing::why(s);
      co_return;
    }
    for (std::size_t off = 0; off < total; off += 256 * 1024) {
      Bytes chunk(std::min<std::size_t>(256 * 1024, total - off));
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>((off + i) * 7 + (off >> 18));
      std::vector<Bytes> one;
      one.push_back(std::move(chunk));
      auto w = co_await s->write_owned(std::move(one));
      if (!w.ok()) {
        *sent = "write at " + std::to_string(off) + ": " + testing::why(w);
        co_return;
      }
      // Each write is taken at once while the send window has room: without a turn of the loop
      // between them, making 32 MiB would hold both ends' one thread, which a starved machine
      // can stretch past the idle limit.
      co_await asio::post(asio::use_awaitable);
    }
    (void)s->finish();
    *sent = "finished";
  }, asio::detached);
  Bytes hash(32);
  auto r = co_await to.accept_uni();
  if (!r.ok()) {
    ADD_FAILURE() << "accept_uni: " << testing::why(r) << "; the sender: " << *sent;
    co_return hash;
  }
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  std::size_t got = 0;
  for (;;) {
    auto c = co_await r->read_chunk(256 * 1024);
    if (!c.ok()) ADD_FAILURE() << "read after " << got << " bytes: " << testing::why(c) << "; the sender: " << *sent;
    if (!c.ok() || !c.value()) break;
    got += c.value()->size();
    crypto_generichash_update(&st, c.value()->data(), c.value()->size());
  }
  crypto_generichash_final(&st, hash.data(), 32);
  EXPECT_EQ(got, total);
  co_return hash;
}

Bytes expected_hash(std::size_t total) {
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  for (std::size_t off = 0; off < total; off += 256 * 1024) {
    Bytes chunk(std::min<std::size_t>(256 * 1024, total - off));
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>((off + i) * 7 + (off >> 18));
    crypto_generichash_update(&st, chunk.data(), chunk.size());
  }
  Bytes h(32);
  crypto_generichash_final(&st, h.data(), 32);
  return h;
}

class RobustnessTest : public ::testing::Test {
 protected:
  asio::io_context io;
};

TEST_F(RobustnessTest, FivePercentLossStillDeliversIntact) {
  const std::size_t total = 64 * MiB / testing::bulk_divisor();
  auto lossy_a = std::make_shared<LossyTransport>(udp(io), 0.05, 1);
  auto lossy_b = std::make_shared<LossyTransport>(udp(io), 0.05, 2);
  Endpoint a = make_endpoint(io, testing::bulk_config(), lossy_a);
  Endpoint b = make_endpoint(io, testing::bulk_config(), lossy_b);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    auto got = co_await send_and_hash(client, server, total);
    EXPECT_EQ(got, expected_hash(total));
    EXPECT_GT(lossy_a->dropped, 0u);
    EXPECT_GT(client.stats().packets_lost, 0u);
  });
}

TEST_F(RobustnessTest, MemoryNetworkCarriesConnectionsWithoutSockets) {
  auto net = MemoryNetwork::make();
  Addr pa(asio::ip::make_address("10.0.0.1"), 1000), pb(asio::ip::make_address("10.0.0.2"), 1000);
  Endpoint a = make_endpoint(io, testing::roomy_config(), net->attach(io.get_executor(), pa));
  Endpoint b = make_endpoint(io, testing::roomy_config(), net->attach(io.get_executor(), pb));
  run(io, [&]() -> asio::awaitable<void> {
    const std::vector<Addr> to_b(1, pb);
    const auto alpns = testing::alpn_list("skerrivale/4");
    auto client = co_await a.dial(to_b, b.public_key(), alpns, 5s);
    CO_ASSERT(client.ok());
    auto in = co_await b.accept();
    CO_ASSERT(in.has_value());
    EXPECT_EQ(in->remote_address(), pa);
    auto server = co_await in->finish(5s);
    CO_ASSERT(server.ok());
    EXPECT_EQ(server->remote_key(), a.public_key());
    auto got = co_await send_and_hash(*client, *server, MiB);
    EXPECT_EQ(got, expected_hash(MiB));
    // A dial to an address nobody holds times out.
    const std::vector<Addr> nobody(1, Addr(asio::ip::make_address("10.0.0.9"), 1));
    auto none = co_await a.dial(nobody, b.public_key(), alpns, 200ms);
    EXPECT_TRUE(!none.ok() && none.error().kind == CloseKind::TimedOut);
  });
}

// A transport that remembers what went through it, to replay and cut up real packets.
class RecordingTransport final : public testing::WrappedTransport {
 public:
  using WrappedTransport::WrappedTransport;
  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    if (sent.size() < 64) sent.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(segment, data.size())));
    inner_->send(local, to, data, segment);
  }
  std::vector<Bytes> sent;
};

TEST_F(RobustnessTest, GarbageTruncationAndFloodsNeverStopServing) {
  auto rec = std::make_shared<RecordingTransport>(udp(io));
  Endpoint a = make_endpoint(io, testing::roomy_config(), rec);
  Endpoint b = make_endpoint(io, testing::roomy_config());
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    if (!client) co_return;
    CO_ASSERT(!rec->sent.empty());
    asio::ip::udp::socket raw(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto target = testing::loopback_of(b);
    std::mt19937 rng(42);
    auto rnd = [&](std::size_t n) {
      Bytes b(n);
      for (auto& x : b) x = static_cast<std::uint8_t>(rng());
      return b;
    };
    std::vector<Bytes> bad;
    for (int i = 0; i < 500; ++i) bad.push_back(rnd(1 + rng() % 1500));  // garbage of every size
    for (const auto& p : rec->sent)                                      // real packets, cut short
      for (std::size_t n = 0; n < p.size(); n += 1 + p.size() / 40) bad.emplace_back(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    for (int i = 0; i < 1000; ++i) {  // a flood of first packets of connections that never finish
      Bytes p = rnd(1200);
      p[0] = 0xc0 | (p[0] & 0x0f);  // long header, Initial
      p[1] = 0; p[2] = 0; p[3] = 0; p[4] = 1;  // QUIC version 1
      p[5] = 8;                               // 8-byte destination id, random
      p[14] = 8;                              // 8-byte source id
      p[23] = 0;                              // no token
      p[24] = 0x44; p[25] = 0x96;             // length: the 1174 bytes that follow
      bad.push_back(std::move(p));
    }
    asio::steady_timer pause(io);
    for (std::size_t i = 0; i < bad.size(); ++i) {
      asio::error_code ec;
      raw.send_to(asio::buffer(bad[i]), target, 0, ec);
      if (i % 64 == 63) {
        // Let the endpoint take them in as they come, as a flood at line rate would.
        pause.expires_after(1ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    // The established connection still works both ways, and a new one still comes in.
    EXPECT_TRUE(client.send_datagram(Bytes(10, 1)).ok());
    auto d = co_await server.read_datagram();
    EXPECT_TRUE(d.ok());
    auto s = co_await server.open_bi();
    CO_ASSERT(s.ok());
    const Bytes payload(1000, 2);
    CO_ASSERT((co_await s->send.write_all(payload)).ok());
    auto r = co_await client.accept_bi();
    CO_ASSERT(r.ok());
    Bytes got(1000);
    EXPECT_TRUE((co_await r->recv.read_exact(got)).ok());
    EXPECT_FALSE(client.close_error().has_value());
    Endpoint c = make_endpoint(io, testing::roomy_config());
    auto [c2, s2] = co_await connect(c, b);
    EXPECT_TRUE(c2 && s2);
  });
}

TEST_F(RobustnessTest, UnknownVersionIsAnsweredWithTheOneSpoken) {
  Endpoint b = make_endpoint(io);
  asio::ip::udp::socket raw(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  Bytes p(1200, 0);
  p[0] = 0xc0;
  p[1] = 0x1a; p[2] = 0x2a; p[3] = 0x3a; p[4] = 0x4a;  // a version nobody speaks
  p[5] = 8;
  p[14] = 4;
  raw.send_to(asio::buffer(p), testing::loopback_of(b));
  Bytes answer(2048);
  std::size_t n = 0;
  raw.async_receive(asio::buffer(answer), [&](const asio::error_code& ec, std::size_t got) { n = ec ? 0 : got; });
  while (n == 0) io.run_one();
  ASSERT_GE(n, 11u);
  EXPECT_EQ(answer[1] | answer[2] | answer[3] | answer[4], 0) << "version negotiation carries version 0";
  bool has_v1 = false;
  for (std::size_t off = n - 4; off + 4 <= n && off >= 7; off -= 4) {
    if (answer[off] == 0 && answer[off + 1] == 0 && answer[off + 2] == 0 && answer[off + 3] == 1) has_v1 = true;
    if (off < 11) break;
  }
  EXPECT_TRUE(has_v1);
}

// Sees every packet sent through it, and can fall silent as a computer that crashes does.
class WatchedTransport final : public testing::WrappedTransport {
 public:
  using Watch = std::function<void(const Addr& to, std::span<const std::uint8_t> pkt)>;
  WatchedTransport(std::shared_ptr<PacketTransport> inner, Watch watch)
      : WrappedTransport(std::move(inner)), watch_(std::move(watch)) {}
  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    if (silent) return;
    if (watch_)
      for (std::size_t off = 0; off < data.size(); off += segment) watch_(to, data.subspan(off, std::min(segment, data.size() - off)));
    inner_->send(local, to, data, segment);
  }
  // Goes out even while silent, as a packet of someone else's from this address would.
  void send_anyway(const Addr& to, std::span<const std::uint8_t> pkt) { inner_->send(local_for(to), to, pkt, pkt.size()); }
  bool silent = false;

 private:
  Watch watch_;
};

// Sends each packet from the next of many addresses and never hears an answer: the connections
// dialled over it are first packets from forged sources.
class ForgingTransport final : public PacketTransport {
 public:
  ForgingTransport(const std::shared_ptr<MemoryNetwork>& net, const asio::any_io_executor& ex, int count) {
    for (int i = 0; i < count; ++i)
      ports_.push_back(net->attach(ex, Addr(asio::ip::address_v4(0x7f010000u + static_cast<std::uint32_t>(i)), 4000)));
  }
  void start(Receiver) override {}
  void send(const Addr& local, const Addr& to, std::span<const std::uint8_t> data, std::size_t segment) override {
    ports_[next_++ % ports_.size()]->send(local, to, data, segment);
  }
  Addr local_for(const Addr& to) const override { return ports_.front()->local_for(to); }
  std::vector<Addr> local_addresses() const override { return {}; }
  void close() override {
    for (auto& p : ports_) p->close();
  }

 private:
  std::vector<std::shared_ptr<PacketTransport>> ports_;
  std::size_t next_ = 0;
};

bool is_retry(std::span<const std::uint8_t> pkt) { return !pkt.empty() && (pkt[0] & 0xf0) == 0xf0; }

asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST_F(RobustnessTest, ForgedFirstPacketsNeverLockOutARealDialler) {
  auto net = MemoryNetwork::make();
  const Addr pb(asio::ip::make_address("127.0.0.2"), 1000), pa(asio::ip::make_address("127.0.0.3"), 1000),
      pc(asio::ip::make_address("127.0.0.4"), 1000);
  std::map<Addr, int> retries;  // Retry packets sent, by address
  auto watched = std::make_shared<WatchedTransport>(net->attach(io.get_executor(), pb),
                                                    [&](const Addr& to, std::span<const std::uint8_t> pkt) {
                                                      if (is_retry(pkt)) ++retries[to];
                                                    });
  // Handshakes outlast the test: the forged ones hold b's places throughout, so the real dialler
  // gets in only through the Retry, never because a place came free, however slowly the machine
  // runs; and its own dial is not cut short on a slow one.
  auto patient = std::make_shared<TransportConfig>();
  patient->handshake_timeout = 120s;
  patient->idle_timeout = 120s;
  Endpoint b = make_endpoint(io, patient, watched);
  Endpoint a = make_endpoint(io, nullptr, net->attach(io.get_executor(), pa));
  Endpoint c = make_endpoint(io, patient, net->attach(io.get_executor(), pc));
  Endpoint flood = make_endpoint(io, nullptr, std::make_shared<ForgingTransport>(net, io.get_executor(), 300));
  const std::vector<Addr> to_b(1, pb);
  run(io, [&]() -> asio::awaitable<void> {
    // A quiet endpoint asks nobody to prove their address.
    const auto alpns = testing::alpn_list("skerrivale/4");
    auto quiet = co_await a.dial(to_b, b.public_key(), alpns, 5s);
    CO_ASSERT(quiet.ok());
    EXPECT_TRUE(retries.empty());

    // More first packets than there are handshake places, from sources that never answer.
    int flood_done = 0;
    for (int i = 0; i < 300; ++i)
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        const auto flood_alpns = testing::alpn_list("skerrivale/4");
        (void)co_await flood.dial(to_b, b.public_key(), flood_alpns, 30s);
        ++flood_done;
      }, asio::detached);
    // Once the first packets past a quarter of the places have each drawn a Retry.
    const auto fuse = std::chrono::steady_clock::now() + 30s;
    while (retries.size() <= 200 && std::chrono::steady_clock::now() < fuse) co_await pause(5ms);
    EXPECT_GT(retries.size(), 200u);

    // A real dialler proves its address through a Retry and gets in while they are held. Its first
    // packet sent again before the Retry came back (b is slow to answer under the flood) draws
    // another, which it drops: at least one, then.
    auto busy = co_await c.dial(to_b, b.public_key(), alpns, 30s);
    EXPECT_TRUE(busy.ok()) << testing::why(busy);
    EXPECT_GE(retries[pc], 1);
    EXPECT_EQ(retries[pa], 0);
    flood.close();
    while (flood_done < 300) co_await pause(5ms);
  });
}

TEST_F(RobustnessTest, RestartedPeerIsSeenAsAResetAtItsNextPacket) {
  auto net = MemoryNetwork::make();
  const Addr pa(asio::ip::make_address("127.0.0.2"), 1000), pb(asio::ip::make_address("127.0.0.3"), 1000);
  const SecretKey seed = testing::make_seed();
  auto first_life = std::make_shared<WatchedTransport>(net->attach(io.get_executor(), pb), nullptr);
  Endpoint a = make_endpoint(io, nullptr, net->attach(io.get_executor(), pa));
  Endpoint b = make_endpoint(io, nullptr, first_life, seed);
  run(io, [&]() -> asio::awaitable<void> {
    const std::vector<Addr> to_b(1, pb);
    const auto alpns = testing::alpn_list("skerrivale/4");
    auto client = co_await a.dial(to_b, b.public_key(), alpns, 5s);
    CO_ASSERT(client.ok());
    auto in = co_await b.accept();
    CO_ASSERT(in.has_value());
    CO_ASSERT((co_await in->finish(5s)).ok());

    // The other computer stops without a word and starts again on the same address.
    first_life->silent = true;
    in.reset();
    b = Endpoint();
    Endpoint again = make_endpoint(io, nullptr, net->attach(io.get_executor(), pb), seed);
    EXPECT_FALSE(client->close_error().has_value());

    // The next packet it gets from the old connection is answered with a stateless reset.
    CO_ASSERT(client->send_datagram(Bytes(10, 1)).ok());
    for (int i = 0; i < 100 && !client->close_error(); ++i) co_await pause(10ms);
    CO_ASSERT(client->close_error().has_value());
    EXPECT_EQ(client->close_error()->kind, CloseKind::Reset);
    EXPECT_EQ((co_await client->closed()).kind, CloseKind::Reset);
  });
}

// Bytes written after the last ones went out, but before the other side acknowledged them, go
// out too: the acknowledgement is held back until both writes are in.
TEST_F(RobustnessTest, AWriteBetweenSendingAndItsAcknowledgementIsSent) {
  auto quiet = std::make_shared<WatchedTransport>(udp(io), nullptr);
  Endpoint a = make_endpoint(io);
  Endpoint b = make_endpoint(io, nullptr, quiet);
  run(io, [&]() -> asio::awaitable<void> {
    auto [client, server] = co_await connect(a, b);
    CO_ASSERT(client);
    auto bi = co_await client.open_bi();
    CO_ASSERT(bi.ok());
    quiet->silent = true;
    const Bytes first(5, 1), second(7, 2);
    CO_ASSERT((co_await bi->send.write_all(first)).ok());
    co_await pause(20ms);
    CO_ASSERT((co_await bi->send.write_all(second)).ok());
    co_await pause(20ms);
    quiet->silent = false;
    auto in = co_await server.accept_bi();
    CO_ASSERT(in.ok());
    // Shared with the reader, which may outlive this frame when the bytes never come.
    struct Read {
      Bytes got;
      bool done = false;
    };
    auto r = std::make_shared<Read>();
    r->got.resize(first.size() + second.size());
    asio::co_spawn(io, [r, rx = std::move(in->recv)]() mutable -> asio::awaitable<void> {
      r->done = (co_await rx.read_exact(r->got)).ok();
    }, asio::detached);
    for (int i = 0; i < 300 && !r->done; ++i) co_await pause(10ms);
    CO_ASSERT(r->done);
    EXPECT_EQ(Bytes(r->got.begin(), r->got.begin() + 5), first);
    EXPECT_EQ(Bytes(r->got.begin() + 5, r->got.end()), second);
  });
}

// A packet counts as heard only when it opens with the connection's keys: a copy of a real one
// with a bit changed, or a reset with a token nobody gave, leave the connection as silent as
// before.
TEST_F(RobustnessTest, OnlyPacketsTheOtherSideSealedCountAsHeard) {
  auto net = MemoryNetwork::make();
  const Addr pa(asio::ip::make_address("127.0.0.2"), 1000), pb(asio::ip::make_address("127.0.0.3"), 1000);
  Bytes last_to_a;
  auto watched = std::make_shared<WatchedTransport>(net->attach(io.get_executor(), pb),
                                                    [&](const Addr& to, std::span<const std::uint8_t> pkt) {
                                                      if (to == pa && !(pkt[0] & 0x80)) last_to_a.assign(pkt.begin(), pkt.end());
                                                    });
  Endpoint a = make_endpoint(io, nullptr, net->attach(io.get_executor(), pa));
  Endpoint b = make_endpoint(io, nullptr, watched);
  run(io, [&]() -> asio::awaitable<void> {
    std::vector<Addr> to_b(1, pb);
    auto [client, server] = co_await testing::connect_at(a, b, std::move(to_b));
    CO_ASSERT(client && server);
    const auto sent = std::chrono::steady_clock::now();
    CO_ASSERT(server.send_datagram(Bytes(10, 1)).ok());
    CO_ASSERT((co_await client.read_datagram()).ok());
    EXPECT_LE(client.silent_for(), std::chrono::steady_clock::now() - sent);
    CO_ASSERT(!last_to_a.empty());

    watched->silent = true;
    co_await pause(50ms);  // whatever was on its way has arrived
    const auto quiet_since = std::chrono::steady_clock::now();
    const auto before = client.stats().udp_datagrams_received;
    Bytes tampered = last_to_a;
    tampered.back() ^= 1;
    Bytes forged(40);
    randombytes_buf(forged.data(), forged.size());
    forged[0] = 0x40 | (forged[0] & 0x3f);
    for (int i = 0; i < 5; ++i) {
      watched->send_anyway(pa, tampered);
      watched->send_anyway(pa, forged);
    }
    for (int i = 0; i < 500 && client.stats().udp_datagrams_received < before + 10; ++i) co_await pause(2ms);
    EXPECT_EQ(client.stats().udp_datagrams_received, before + 10);
    EXPECT_GE(client.silent_for(), std::chrono::steady_clock::now() - quiet_since);
    EXPECT_FALSE(client.close_error().has_value());
  });
}

// Two endpoints on threads of their own, the second dialling the first, each connection idle
// after 1 s without a packet and kept alive every 300 ms; the dialler's thread can be held
// still, as a stopped program's.
class HeldDiallerTest : public ::testing::Test {
 protected:
  // Runs `body` on the thread of `io` and waits for what it returns.
  template <typename Body>
  static auto on(asio::io_context& io, Body body) {
    return asio::co_spawn(io, std::move(body), asio::use_future).get();
  }

  // Over loopback UDP, or an in-memory network, where packets that came in meanwhile are read
  // before any timer's turn once the dialler is let go.
  void connect_pair(bool in_memory) {
    auto cfg = std::make_shared<TransportConfig>();
    cfg->idle_timeout = 1000ms;
    cfg->keep_alive = 300ms;
    const Addr pa(asio::ip::make_address("127.0.0.2"), 1000), pb(asio::ip::make_address("127.0.0.3"), 1000);
    a = in_memory ? make_endpoint(io_a, cfg, net->attach(io_a.get_executor(), pa)) : make_endpoint(io_a, cfg);
    b = in_memory ? make_endpoint(io_b, cfg, net->attach(io_b.get_executor(), pb)) : make_endpoint(io_b, cfg);
    thread_a = std::thread([this] { io_a.run(); });
    thread_b = std::thread([this] { io_b.run(); });
    auto accepted = asio::co_spawn(io_a, [this]() -> asio::awaitable<std::optional<Connection>> {
      auto in = co_await a.accept();
      if (!in) co_return std::nullopt;
      auto c = co_await in->finish(5s);
      if (!c.ok()) co_return std::nullopt;
      co_return c.value();
    }, asio::use_future);
    const std::vector<Addr> to_a(1, in_memory ? pa : testing::loopback_of(a));
    client = on(io_b, [&]() -> asio::awaitable<std::optional<Connection>> {
      const auto alpns = testing::alpn_list("skerrivale/4");
      auto c = co_await b.dial(to_a, a.public_key(), alpns, 5s);
      if (!c.ok()) co_return std::nullopt;
      co_return c.value();
    });
    server = accepted.get();
  }

  // Holds the dialler just after a packet the other side acknowledges at once: the
  // acknowledgement waits out the hold, and the round trip it measures spans it. Lets go 2 s
  // after the other side gave the connection up; false when it never did.
  bool hold_past_the_other_sides_limit() {
    std::promise<void> gone;
    asio::post(io_b, [this, held = gone.get_future()] {
      (void)client->send_datagram(Bytes(10, 1));
      held.wait();
    });
    const bool forgot = lost_within(io_a, server, 30s).has_value();
    std::this_thread::sleep_for(2s);
    gone.set_value();
    return forgot;
  }

  // How `conn`, on the thread of `io`, ended within `limit` of now, if it did.
  static std::optional<ConnectionError> lost_within(asio::io_context& io, std::optional<Connection>& conn,
                                                    std::chrono::milliseconds limit) {
    return on(io, [&]() -> asio::awaitable<std::optional<ConnectionError>> {
      const auto fuse = std::chrono::steady_clock::now() + limit;
      while (!conn->close_error() && std::chrono::steady_clock::now() < fuse) co_await pause(10ms);
      co_return conn->close_error();
    });
  }

  void TearDown() override {
    if (thread_a.joinable()) on(io_a, [&]() -> asio::awaitable<void> {
      server.reset();
      a.close();
      co_return;
    });
    if (thread_b.joinable()) on(io_b, [&]() -> asio::awaitable<void> {
      client.reset();
      b.close();
      co_return;
    });
    work_a.reset();
    work_b.reset();
    if (thread_a.joinable()) thread_a.join();
    if (thread_b.joinable()) thread_b.join();
  }

  asio::io_context io_a, io_b;
  asio::executor_work_guard<asio::io_context::executor_type> work_a = asio::make_work_guard(io_a);
  asio::executor_work_guard<asio::io_context::executor_type> work_b = asio::make_work_guard(io_b);
  std::shared_ptr<MemoryNetwork> net = MemoryNetwork::make();
  Endpoint a, b;
  std::thread thread_a, thread_b;
  std::optional<Connection> client, server;
};

// The dialler's program stood still past the idle limit, and the other side forgot the
// connection meanwhile. Let go, the dialler loses it at once: to its own idle check when a timer
// of the connection's comes up first, else to the reset its first packet draws, long before its
// idle limit, which the round trips measured across the hold stretch to several times the hold.
// Where what came meanwhile is read first (the in-memory network), the acknowledgement has
// stretched that limit before any timer's turn, and with nothing else to send it is the
// dialler's keep-alive, due at once, that draws the reset: without keep-alives the connection
// stays open for about 3.4 times the hold.
struct HeldCase {
  const char* name;
  bool in_memory;
  std::chrono::milliseconds limit;  // for the dialler to lose the connection once let go
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldDiallerLetGoTest : public HeldDiallerTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldDiallerLetGoTest, ADiallerHeldPastTheOtherSidesIdleLimitLosesTheConnectionWhenLetGo) {
  connect_pair(GetParam().in_memory);
  ASSERT_TRUE(client && server) << "no connection";
  EXPECT_TRUE(hold_past_the_other_sides_limit()) << "the other side never gave up on the held dialler";
  auto lost = lost_within(io_b, client, GetParam().limit);
  EXPECT_TRUE(lost && (lost->kind == CloseKind::Reset || lost->kind == CloseKind::TimedOut))
      << (lost ? lost->to_string() : "still open");
}

INSTANTIATE_TEST_SUITE_P(Transports, HeldDiallerLetGoTest,
                         ::testing::Values(HeldCase{"udp", false, 5000ms}, HeldCase{"memory", true, 1000ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sk::quic
