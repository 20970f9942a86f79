#include <gtest/gtest.h>

#include "core/kit/testing.h"

#include <sodium.h>

#include <algorithm>
#include <future>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include "core/relay/client.h"
#include "core/relay/protocol.h"
#include "core/relay/server.h"
#include "core/relay/silent_testing.h"
#include "core/relay/test_cert.h"

namespace sk::relay {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

Seed make_seed() {
  if (sodium_init() < 0) std::abort();
  Seed s;
  randombytes_buf(s.data(), s.size());
  return s;
}
Key key_of(const Seed& s) {
  Key pk;
  std::array<std::uint8_t, 64> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), s.data());
  return pk;
}

template <typename F>
auto run(asio::io_context& io, F&& body) {
  auto fut = asio::co_spawn(io, std::forward<F>(body), asio::use_future);
  while (fut.wait_for(0s) != std::future_status::ready) io.run_one();
  return fut.get();
}

using kit::testing::until;
asio::awaitable<void> sleep(std::chrono::milliseconds d) { return kit::testing::sleep_for(d); }

// A client that records what arrives.
struct Peer {
  Seed seed = make_seed();
  Key key = key_of(seed);
  std::shared_ptr<Client> client;
  std::vector<std::pair<Key, Bytes>> packets;
  std::vector<Key> gone;
  int limited = 0;
  std::vector<ClientState> states;

  Peer(asio::io_context& io, const std::string& url, std::optional<std::string> ca = std::nullopt,
       std::optional<std::chrono::milliseconds> try_limit = std::nullopt, Clock* clock = nullptr) {
    ClientHandlers h;
    h.packet = [this](const Key& from, std::span<const std::uint8_t> p) { packets.emplace_back(from, Bytes(p.begin(), p.end())); };
    h.peer_gone = [this](const Key& k) { gone.push_back(k); };
    h.rate_limited = [this] { ++limited; };
    h.state = [this](ClientState s, const std::string&) { states.push_back(s); };
    ClientConfig cfg;
    cfg.url = url;
    cfg.seed = seed;
    cfg.ca_file = std::move(ca);
    if (try_limit) cfg.connect_timeout = *try_limit;
    if (clock) cfg.clock = clock;
    client = *Client::make(io.get_executor(), cfg, h);
    client->start();
  }
  ~Peer() { client->close(); }
  bool connected() const { return client->state() == ClientState::Connected; }
};

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(RelayFrames, ReaderTakesFramesAsTheyComplete) {
  Bytes wire;
  put_frame(wire, FrameType::Ping, bytes("abc"));
  put_frame(wire, FrameType::Welcome, {});
  FrameReader r;
  // One byte at a time: nothing until each frame is whole.
  std::vector<Frame> got;
  for (auto b : wire) {
    r.feed(std::span<const std::uint8_t>(&b, 1));
    while (auto f = r.next()) got.push_back(*f);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, FrameType::Ping);
  EXPECT_EQ(got[0].body, bytes("abc"));
  EXPECT_EQ(got[1].type, FrameType::Welcome);
  EXPECT_FALSE(r.fault());
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(RelayFrames, FaultsOnUnknownTypesAndOversizedBodies) {
  struct Case {
    Bytes wire;
    std::string fault;
  } cases[] = {
      {{0, 0, 0}, "unknown frame type 0"},
      {{99, 0, 1, 7}, "unknown frame type 99"},
      {{static_cast<std::uint8_t>(FrameType::Ping), 0, 65}, "frame too large"},
      {{static_cast<std::uint8_t>(FrameType::Welcome), 0, 1, 0}, "frame too large"},
      {{static_cast<std::uint8_t>(FrameType::SendPacket), 0xFF, 0xFF}, "frame too large"},
  };
  for (const auto& c : cases) {
    FrameReader r;
    r.feed(c.wire);
    EXPECT_FALSE(r.next());
    ASSERT_TRUE(r.fault());
    EXPECT_EQ(*r.fault(), c.fault);
  }
  // A truncated frame only waits.
  FrameReader r;
  r.feed(Bytes{static_cast<std::uint8_t>(FrameType::Ping), 0, 8, 1, 2});
  EXPECT_FALSE(r.next());
  EXPECT_FALSE(r.fault());
}

TEST(RelayAuth, AnswerHoldsOnlyForItsChallengeAndBinding) {
  Seed s = make_seed();
  Bytes challenge(32, 7), other(32, 8), binding(32, 1);
  Bytes answer = make_answer(s, challenge, binding);
  ASSERT_TRUE(check_answer(answer, challenge, binding));
  EXPECT_EQ(*check_answer(answer, challenge, binding), key_of(s));
  EXPECT_FALSE(check_answer(answer, other, binding));        // replayed to a new challenge
  EXPECT_FALSE(check_answer(answer, challenge, Bytes(32)));  // another TLS session
  EXPECT_FALSE(check_answer(answer, challenge, {}));
  Bytes forged = answer;
  forged[0] ^= 1;  // claims another key
  EXPECT_FALSE(check_answer(forged, challenge, binding));
}

TEST(RelayRecords, SignedRecordsRoundTripAndTamperingIsCaught) {
  Seed s = make_seed();
  Record r{key_of(s), 42, "https://relay.example:8443",
           {asio::ip::udp::endpoint(asio::ip::make_address("192.0.2.1"), 5000),
            asio::ip::udp::endpoint(asio::ip::make_address("2001:db8::1"), 6000)}};
  Bytes wire = sign_record(r, s);
  auto back = open_record(wire);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, r);
  for (std::size_t i : {std::size_t{0}, std::size_t{33}, wire.size() - 70, wire.size() - 1}) {
    Bytes bad = wire;
    bad[i] ^= 0x40;
    EXPECT_FALSE(open_record(bad)) << i;
  }
  EXPECT_FALSE(open_record(std::span<const std::uint8_t>(wire).first(wire.size() - 1)));
  // A record for a key, signed by another, does not hold.
  Record theirs = r;
  theirs.key = key_of(make_seed());
  EXPECT_FALSE(open_record(sign_record(theirs, s)));
}

TEST(RelayProbe, AnswerCarriesTheSeenAddressAndIsNoLargerThanTheProbe) {
  Bytes probe = make_probe(77);
  EXPECT_EQ(read_probe(probe), 77u);
  EXPECT_FALSE(read_probe(std::span<const std::uint8_t>(probe).first(20)));
  asio::ip::udp::endpoint seen(asio::ip::make_address("2001:db8::7"), 4242);
  Bytes answer = make_probe_answer(77, seen);
  EXPECT_LE(answer.size(), probe.size());
  auto a = read_probe_answer(answer);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->nonce, 77u);
  EXPECT_EQ(a->seen, seen);
  answer.push_back(0);
  EXPECT_FALSE(read_probe_answer(answer));
}

struct RelayServer : ::testing::Test {
  ManualClock clock;  // for the clients that take it; outlives what waits on it in io
  asio::io_context io;
  std::shared_ptr<Server> server;
  void start(ServerConfig cfg = {}) {
    auto s = Server::start(io.get_executor(), cfg);
    ASSERT_TRUE(s) << s.error().to_string();
    server = *s;
  }
  void TearDown() override {
    if (server) server->stop();
    io.restart();
    io.poll();
  }
};

TEST_F(RelayServer, ForwardsPacketsByAuthenticatedKeyAndSaysWhenNobodyHasIt) {
  start();
  Peer a(io, server->url()), b(io, server->url());
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await until([&] { return a.connected() && b.connected(); }));
    EXPECT_TRUE(a.client->send_packet(b.key, bytes("hello b")));
    EXPECT_TRUE(co_await until([&] { return !b.packets.empty(); }));
    const Key nobody = key_of(make_seed());
    EXPECT_TRUE(a.client->send_packet(nobody, bytes("lost")));
    EXPECT_TRUE(co_await until([&] { return !a.gone.empty(); }));
    if (!a.gone.empty()) {
      EXPECT_EQ(a.gone[0], nobody);
    }
    EXPECT_TRUE(co_await until([&] { return a.client->rtt().has_value(); }));
  });
  ASSERT_EQ(b.packets.size(), 1u);
  EXPECT_EQ(b.packets[0].first, a.key);
  EXPECT_EQ(b.packets[0].second, bytes("hello b"));
  EXPECT_EQ(server->stats().authenticated, 2u);
}

// A raw connection to the server, speaking the protocol by hand.
struct Raw {
  tcp::socket s;
  Bytes challenge;
  FrameReader reader;
  explicit Raw(asio::io_context& io) : s(io) {}

  asio::awaitable<void> open(tcp::endpoint at, std::string_view request) {
    asio::error_code ec;
    co_await s.async_connect(at, asio::redirect_error(asio::use_awaitable, ec));
    co_await asio::async_write(s, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
  }
  // Everything until the server closes or `limit` passes.
  asio::awaitable<std::string> read_all(std::chrono::milliseconds limit = 3000ms) {
    std::string got;
    asio::steady_timer t(s.get_executor(), limit);
    t.async_wait([this](const asio::error_code& ec) {
      if (!ec) s.close();
    });
    for (;;) {
      std::array<char, 1024> buf;
      asio::error_code ec;
      auto n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      got.append(buf.data(), n);
    }
    t.cancel();
    co_return got;
  }
  asio::awaitable<bool> upgrade(tcp::endpoint at) {
    co_await open(at, "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: skerrivale-relay\r\nConnection: Upgrade\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c;
      asio::error_code ec;
      co_await asio::async_read(s, asio::buffer(&c, 1), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      head += c;
    }
    auto f = co_await frame();
    if (!f || f->type != FrameType::Challenge) co_return false;
    challenge = f->body;
    co_return head.rfind("HTTP/1.1 101", 0) == 0;
  }
  asio::awaitable<std::optional<Frame>> frame() {
    for (;;) {
      if (auto f = reader.next()) co_return f;
      std::array<std::uint8_t, 4096> buf;
      asio::error_code ec;
      auto n = co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return std::nullopt;
      reader.feed(std::span<const std::uint8_t>(buf.data(), n));
    }
  }
  asio::awaitable<void> send(FrameType t, std::span<const std::uint8_t> body) {
    Bytes w;
    put_frame(w, t, body);
    asio::error_code ec;
    co_await asio::async_write(s, asio::buffer(w), asio::redirect_error(asio::use_awaitable, ec));
  }
};

TEST_F(RelayServer, CutsOffClaimsItCannotCheckAndTheClaimedKeyKeepsReceiving) {
  ServerConfig cfg;
  cfg.auth_timeout = 300ms;
  start(cfg);
  Peer k(io, server->url()), sender(io, server->url());
  const auto at = server->local();
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await until([&] { return k.connected() && sender.connected(); }));
    const Seed mallory = make_seed();

    // Claims K with a signature of another key.
    Raw wrong(io);
    EXPECT_TRUE(co_await wrong.upgrade(at));
    Bytes answer = make_answer(mallory, wrong.challenge, {});
    std::copy(k.key.begin(), k.key.end(), answer.begin());
    co_await wrong.send(FrameType::Answer, answer);

    // Replays an answer that held for another connection's challenge.
    Raw first(io), replay(io);
    EXPECT_TRUE(co_await first.upgrade(at));
    EXPECT_TRUE(co_await replay.upgrade(at));
    const Bytes replayed = make_answer(mallory, first.challenge, {});
    co_await replay.send(FrameType::Answer, replayed);

    // Answers nothing at all, or sends a packet before answering.
    Raw silent(io), eager(io);
    EXPECT_TRUE(co_await silent.upgrade(at));
    EXPECT_TRUE(co_await eager.upgrade(at));
    Bytes pkt(k.key.begin(), k.key.end());
    pkt.push_back(1);
    co_await eager.send(FrameType::SendPacket, pkt);

    for (Raw* r : {&wrong, &replay, &silent, &eager}) {
      std::string rest = co_await r->read_all();
      // Nothing but the end of the stream: no welcome, no packet.
      EXPECT_TRUE(rest.empty()) << rest.size();
    }
    EXPECT_TRUE(sender.client->send_packet(k.key, bytes("still yours")));
    EXPECT_TRUE(co_await until([&] { return !k.packets.empty(); }));
  });
  ASSERT_EQ(k.packets.size(), 1u);
  EXPECT_EQ(k.packets[0].first, sender.key);
  EXPECT_GE(server->stats().refused, 4u);
}

TEST_F(RelayServer, TurnsAwayGarbageAndProtocolFaultsWhileServingOthers) {
  start();
  const auto at = server->local();
  Peer a(io, server->url()), b(io, server->url());
  run(io, [&]() -> asio::awaitable<void> {
    Raw junk(io), noupgrade(io), huge(io);
    co_await junk.open(at, "\x16\x03\x01garbage\r\n\r\n");
    co_await noupgrade.open(at, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string too_long(20000, 'a');
    co_await huge.open(at, too_long);
    EXPECT_NE((co_await junk.read_all()).find("426"), std::string::npos);
    EXPECT_NE((co_await noupgrade.read_all()).find("426"), std::string::npos);
    EXPECT_EQ((co_await huge.read_all()).find("101"), std::string::npos);

    // An authenticated client that sends an unknown frame is cut off with a reason.
    Raw bad(io);
    EXPECT_TRUE(co_await bad.upgrade(at));
    const Seed s = make_seed();
    const Bytes answer = make_answer(s, bad.challenge, {});
    co_await bad.send(FrameType::Answer, answer);
    auto welcome = co_await bad.frame();
    EXPECT_TRUE(welcome && welcome->type == FrameType::Welcome);
    Bytes unknown{200, 0, 0};
    asio::error_code ec;
    co_await asio::async_write(bad.s, asio::buffer(unknown), asio::redirect_error(asio::use_awaitable, ec));
    auto closing = co_await bad.frame();
    EXPECT_TRUE(closing && closing->type == FrameType::Closing);

    EXPECT_TRUE(co_await until([&] { return a.connected() && b.connected(); }));
    EXPECT_TRUE(a.client->send_packet(b.key, bytes("fine")));
    EXPECT_TRUE(co_await until([&] { return !b.packets.empty(); }));
  });
}

TEST_F(RelayServer, KeepsOnlyEachKeysOwnRecordWhileItIsConnected) {
  start();
  auto a = std::make_unique<Peer>(io, server->url());
  Peer b(io, server->url());
  const Seed other = make_seed();
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await until([&] { return a->connected() && b.connected(); }));
    EXPECT_FALSE(co_await b.client->lookup(a->key, 2000ms));
    Record mine{a->key, 1, server->url(), {asio::ip::udp::endpoint(asio::ip::make_address("198.51.100.4"), 1234)}};
    a->client->publish(sign_record(mine, a->seed));
    // A valid record of another key, sent on a's connection, is not taken.
    a->client->publish(sign_record(Record{key_of(other), 5, "", {}}, other));
    auto got = co_await b.client->lookup(a->key, 2000ms);
    EXPECT_TRUE(got && *got == mine);
    EXPECT_FALSE(co_await b.client->lookup(key_of(other), 2000ms));
    a.reset();  // the record goes with its connection
    EXPECT_TRUE(co_await until([&] { return server->stats().authenticated == 1; }));
    EXPECT_FALSE(co_await b.client->lookup(mine.key, 2000ms));
  });
}

TEST_F(RelayServer, RateLimitedClientsAreToldSoAndOthersAreNot) {
  for (bool limited : {true, false}) {
    ServerConfig cfg;
    // Far below what the sender reaches however loaded the machine: at 1 MB/s, wine beside a
    // busy loop per core sent the 3 MB slower than that and was never limited.
    if (limited) {
      cfg.rate_limit = 100'000;
      cfg.burst = 20'000;
    }
    start(cfg);
    Peer a(io, server->url()), b(io, server->url());
    run(io, [&]() -> asio::awaitable<void> {
      EXPECT_TRUE(co_await until([&] { return a.connected() && b.connected(); }));
      const Bytes packet(1200, 0x55);
      // 3 MB, paced so the client's own queue never drops.
      for (int i = 0; i < 2500; ++i) {
        while (!a.client->send_packet(b.key, packet)) co_await sleep(1ms);
        if (i % 200 == 0) co_await sleep(1ms);
      }
      co_await until([&] { return b.packets.size() == 2500; }, limited ? 300ms : 5000ms);
    });
    if (limited) {
      EXPECT_GE(a.limited, 1);
      EXPECT_LT(b.packets.size(), 2500u);
    } else {
      EXPECT_EQ(a.limited, 0);
      EXPECT_FALSE(b.packets.empty());
    }
    server->stop();
  }
}

TEST_F(RelayServer, ProbePortAnswersWithTheAddressItSaw) {
  start();
  run(io, [&]() -> asio::awaitable<void> {
    asio::ip::udp::socket s(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const asio::ip::udp::endpoint relay(server->local().address(), server->local().port());
    asio::error_code ec;
    Bytes small{kProbeAsk, 1, 2, 3};
    s.send_to(asio::buffer(small), relay, 0, ec);  // too short: no answer
    s.send_to(asio::buffer(make_probe(9)), relay, 0, ec);
    std::array<std::uint8_t, 128> buf;
    asio::ip::udp::endpoint from;
    auto n = co_await s.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
    auto a = read_probe_answer(std::span<const std::uint8_t>(buf.data(), n));
    EXPECT_TRUE(a && a->nonce == 9 && a->seen == s.local_endpoint());
  });
}

TEST_F(RelayServer, TlsBindsTheAnswerToTheSessionAndChecksTheCertificate) {
  testing::TestCert cert;
  ServerConfig cfg;
  cfg.tls_cert = cert.cert.string();
  cfg.tls_key = cert.key.string();
  start(cfg);
  ASSERT_EQ(server->url().rfind("https://127.0.0.1:", 0), 0u);
  Peer a(io, server->url(), cert.cert.string()), b(io, server->url(), cert.cert.string());
  Peer stranger(io, server->url());  // trusts only the system's authorities
  run(io, [&]() -> asio::awaitable<void> {
    // Three TLS handshakes took longer than the 5 s guard under wine beside a busy loop per core.
    EXPECT_TRUE(co_await until([&] { return a.connected() && b.connected(); }, 60s));
    EXPECT_TRUE(a.client->send_packet(b.key, bytes("over tls")));
    EXPECT_TRUE(co_await until([&] { return !b.packets.empty(); }, 60s));
    EXPECT_TRUE(co_await until([&] { return !stranger.client->last_error().empty(); }, 60s));
  });
  EXPECT_FALSE(stranger.connected());
  EXPECT_NE(stranger.client->last_error().find("not trusted"), std::string::npos) << stranger.client->last_error();
}

TEST_F(RelayServer, ClientReconnectsAfterTheRelayComesBack) {
  start();
  const auto port = server->local().port();
  Peer a(io, server->url());
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await until([&] { return a.connected(); }));
    server->stop();
    EXPECT_TRUE(co_await until([&] { return a.client->state() != ClientState::Connected; }));
    co_await sleep(200ms);
    ServerConfig cfg;
    cfg.listen = "127.0.0.1:" + std::to_string(port);
    auto s = Server::start(io.get_executor(), cfg);
    EXPECT_TRUE(s);
    if (s) server = *s;
    EXPECT_TRUE(co_await until([&] { return a.connected(); }, 5000ms));
  });
  // Connected, then lost, retried at once, and connected again.
  std::vector<ClientState> want = {ClientState::Connecting, ClientState::Connected, ClientState::Disconnected,
                                   ClientState::Connecting};
  ASSERT_GE(a.states.size(), want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), a.states.begin()));
  EXPECT_EQ(a.states.back(), ClientState::Connected);
}

// A relay's welcome ends its try's limit: a connection that lives past it is left alone. The
// limit runs on a manual clock, so the first try has all the time it needs, and passes only
// once the connection is up.
TEST_F(RelayServer, ALimitOnEachTryDoesNotEndAWelcomedConnection) {
  start();
  Peer a(io, server->url(), std::nullopt, 100ms, &clock), b(io, server->url(), std::nullopt, std::nullopt, &clock);
  run(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(co_await until([&] { return a.connected() && b.connected(); }, 60s));
    clock.advance(1s);
    // A limit still counting would cut the connection before a packet crossed the relay.
    EXPECT_TRUE(a.client->send_packet(b.key, bytes("past the limit")));
    EXPECT_TRUE(co_await until([&] { return !b.packets.empty(); }, 60s));
    EXPECT_TRUE(b.client->send_packet(a.key, bytes("back")));
    EXPECT_TRUE(co_await until([&] { return !a.packets.empty(); }, 60s));
  });
  EXPECT_TRUE(a.connected()) << a.client->last_error();
  EXPECT_EQ(a.states, (std::vector<ClientState>{ClientState::Connecting, ClientState::Connected}));
}

// A relay that takes the connection and never welcomes it, with a limit of 300 ms on each try:
// the try fails as a refused one does, the client says it is retrying, and once its back-off is
// over it tries again, and that try ends alike.
TEST(RelayClientLimit, EachTryOfARelayThatNeverAnswersEndsAtTheLimit) {
  using Kind = testing::SilentRelay::Kind;
  for (Kind kind : {Kind::Silent, Kind::UpgradeOnly}) {
    SCOPED_TRACE(kind == Kind::Silent ? "silent" : "upgrade only");
    asio::io_context io;
    {
      testing::SilentRelay relay(io.get_executor(), kind);
      Peer a(io, relay.url(), std::nullopt, 300ms);
      // Tries ended: the client's state starts as disconnected, before its first try.
      auto ended = [&](std::ptrdiff_t n) {
        return std::count(a.states.begin(), a.states.end(), ClientState::Disconnected) == n;
      };
      run(io, [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await until([&] { return ended(1); }, 20s));
        EXPECT_TRUE(a.client->retrying());
        EXPECT_EQ(a.client->last_error(), "the relay 127.0.0.1 did not answer within 300 ms");
        EXPECT_EQ(relay.taken(), 1u);
        EXPECT_TRUE(co_await until([&] { return ended(2); }, 20s));
        EXPECT_TRUE(a.client->retrying());
        EXPECT_EQ(relay.taken(), 2u);
      });
      EXPECT_EQ(a.states, (std::vector<ClientState>{ClientState::Connecting, ClientState::Disconnected,
                                                    ClientState::Connecting, ClientState::Disconnected}));
    }
    io.restart();
    io.poll();
  }
}


// A name server of the test's: each lookup waits until the test lets the answer go.
struct HeldAnswer {
  asio::steady_timer held;
  tcp::endpoint at;
  int asked = 0;
  HeldAnswer(asio::io_context& io, tcp::endpoint at) : held(io, asio::steady_timer::time_point::max()), at(at) {}
  Resolve resolve() {
    return [this](std::string, std::string) -> asio::awaitable<Found> {
      ++asked;
      asio::error_code ec;
      co_await held.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return Found{{}, {at}};
    };
  }
};

// A listener that is never answered: connections are only counted (and kept), so to a client it
// is a relay that takes them and says nothing.
struct Counted {
  tcp::acceptor listener;
  std::vector<tcp::socket> kept;
  explicit Counted(asio::io_context& io) : listener(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    listener.non_blocking(true);
  }
  std::size_t connections() {
    for (;;) {
      tcp::socket s(listener.get_executor());
      asio::error_code ec;
      listener.accept(s, ec);
      if (ec) return kept.size();
      kept.push_back(std::move(s));
    }
  }
};

// The lookup answers, and before the try goes on with the answer its limit runs out, or the
// client is closed: the try ends there. A connection it opened then would be one that no limit
// and no close ends, to a relay that never speaks. The answer serves the next try.
TEST(RelayClientLimit, ATryCutAsItsLookupEndsOpensNoConnection) {
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closed" : "limit run out");
    ManualClock clock;  // outlives what waits on it in io
    asio::io_context io;
    {
      Counted relay(io);
      HeldAnswer names(io, relay.listener.local_endpoint());
      ClientConfig cfg;
      cfg.url = fmt::format("http://relay.sk.test:{}", relay.listener.local_endpoint().port());
      cfg.seed = make_seed();
      cfg.clock = &clock;
      cfg.resolve = names.resolve();
      std::vector<ClientState> states;
      ClientHandlers h;
      h.state = [&](ClientState st, const std::string&) { states.push_back(st); };
      auto client = *Client::make(io.get_executor(), cfg, h);
      const std::weak_ptr<Client> alive = client;
      client->start();
      run(io, [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await until([&] { return names.asked == 1; }));
        // Both wake-ups wait their turn, the answer's first.
        names.held.cancel();
        if (closing) {
          client->close();
          client.reset();
          EXPECT_TRUE(co_await until([&] { return alive.expired(); }, 20s));
          EXPECT_EQ(relay.connections(), 0u);
          co_return;
        }
        clock.advance(cfg.connect_timeout);
        EXPECT_TRUE(co_await until([&] { return states.size() == 2; }, 20s));
        EXPECT_EQ(relay.connections(), 0u);
        EXPECT_EQ(client->last_error(), "the name server did not answer for relay.sk.test within 10 s");
        clock.advance(1s);  // the wait before the next try
        EXPECT_TRUE(co_await until([&] { return relay.connections() == 1; }, 20s));
      });
      EXPECT_EQ(names.asked, 1);
      EXPECT_EQ(states.front(), ClientState::Connecting);
      if (client) client->close();
    }
    io.restart();
    io.poll();
  }
}

// A relay that takes every connection and never speaks, on the client's manual clock: each try
// is held until its limit, and the next opens only once the wait after it is over (1 s, then
// twice the last, up to 30 s). The relay counts the connections.
TEST(RelayClientLimit, TriesOfARelayThatNeverSpeaksKeepTheirWaits) {
  ManualClock clock;  // outlives what waits on it in io
  asio::io_context io;
  {
    Counted relay(io);
    Peer a(io, fmt::format("http://127.0.0.1:{}", relay.listener.local_endpoint().port()), std::nullopt, 10s, &clock);
    auto ended = [&] { return static_cast<std::size_t>(std::count(a.states.begin(), a.states.end(), ClientState::Disconnected)); };
    run(io, [&]() -> asio::awaitable<void> {
      // Whatever was queued before this has run.
      auto turn = [&]() -> asio::awaitable<void> { co_await asio::post(io, asio::use_awaitable); };
      EXPECT_TRUE(co_await until([&] { return relay.connections() == 1; }, 20s));
      std::size_t tries = 1;
      for (auto wait : {1s, 2s, 4s, 8s, 16s, 30s, 30s}) {
        SCOPED_TRACE(fmt::format("after try {}", tries));
        clock.advance(9999ms);
        co_await turn();
        EXPECT_EQ(ended(), tries - 1);
        clock.advance(1ms);
        EXPECT_TRUE(co_await until([&] { return ended() == tries; }, 20s));
        EXPECT_TRUE(a.client->retrying());
        clock.advance(wait - 1ms);
        co_await turn();
        EXPECT_EQ(relay.connections(), tries);
        EXPECT_EQ(a.states.back(), ClientState::Disconnected);
        clock.advance(1ms);
        EXPECT_TRUE(co_await until([&] { return relay.connections() == tries + 1; }, 20s));
        ++tries;
      }
    });
  }
  io.restart();
  io.poll();
}

}  // namespace
}  // namespace sk::relay
