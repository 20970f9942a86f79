// The path layer: connections through a relay, by key lookup, and over a custom transport.

#include <gtest/gtest.h>

#include "core/kit/testing.h"

#include <deque>

#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/quic/memory.h"
#include "core/quic/probe.h"
#include "core/quic/relay_testing.h"
#include "core/quic/wrapped_testing.h"
#include "core/relay/silent_testing.h"
#include "core/quic/test_util.h"

namespace sk::quic {
namespace {

using namespace std::chrono_literals;
using testing::kAlpns;
using testing::run;
using testing::why;

using kit::testing::until;
asio::awaitable<void> sleep(std::chrono::milliseconds d) { return kit::testing::sleep_for(d); }

struct Relayed : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<relay::Server> server;
  std::deque<Endpoint> endpoints;

  void SetUp() override { start_relay(); }
  void start_relay(std::string listen = "127.0.0.1:0", std::optional<std::uint64_t> rate = std::nullopt) {
    server = testing::start_relay(io, std::move(listen), rate);
    ASSERT_TRUE(server);
  }
  void TearDown() override {
    for (auto& e : endpoints) e.close();
    if (server) server->stop();
    io.restart();
    io.poll();
    endpoints.clear();
    io.poll();
  }
  Endpoint& endpoint(bool direct, std::vector<std::string> relays) {
    endpoints.push_back(testing::relayed_endpoint(io, direct, std::move(relays)));
    return endpoints.back();
  }
  static bool connected(const Endpoint& e) { return testing::relay_connected(e); }
};

// Echoes one stream's bytes back.
asio::awaitable<bool> exchange(Connection& a, Connection& b, std::size_t size) {
  auto s = co_await a.open_bi();
  if (!s) {
    ADD_FAILURE() << "open: " << s.error().to_string();
    co_return false;
  }
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  if (auto w = co_await s->send.write_all(data); !w) {
    ADD_FAILURE() << "write: " << w.error().to_string();
    co_return false;
  }
  (void)s->send.finish();
  auto in = co_await b.accept_bi();
  if (!in) {
    ADD_FAILURE() << "accept: " << in.error().to_string();
    co_return false;
  }
  Bytes got(size);
  if (auto r = co_await in->recv.read_exact(got); !r) {
    ADD_FAILURE() << "read: " << r.error().to_string();
    co_return false;
  }
  co_return got == data;
}

using testing::dial_and_accept;
using testing::via_relay;

TEST_F(Relayed, TwoRelayOnlyEndpointsConnectAndTheAcceptorSeesTheDiallersKey) {
  Endpoint& a = endpoint(false, {server->url()});
  Endpoint& b = endpoint(false, {server->url()});
  EXPECT_TRUE(a.local_addresses().empty());
  EXPECT_TRUE(a.own_addresses().empty());
  run(io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await until([&] { return connected(a) && connected(b); }));
    RemoteAddr remote;
    auto target = via_relay(b, server->url());
    auto p = co_await dial_and_accept(a, b, std::move(target), &remote);
    CO_ASSERT(p.client && p.server);
    // Known before the handshake is through.
    auto* relayed = std::get_if<RelayPath>(&remote);
    EXPECT_TRUE(relayed && relayed->relay == server->url() && relayed->endpoint_id == a.public_key());
    EXPECT_TRUE(co_await exchange(p.client, p.server, 300'000));
    auto paths = p.client.paths();
    CO_ASSERT(paths.size() == 1);
    EXPECT_EQ(paths[0].kind, PathInfo::Kind::Relay);
    EXPECT_EQ(paths[0].relay_url, server->url());
    EXPECT_TRUE(paths[0].selected && paths[0].rtt);
  });
  EXPECT_EQ(a.relay_throttle_count(), 0u);
}

TEST_F(Relayed, ARelayThatRateLimitsRaisesTheThrottleCount) {
  server->stop();
  start_relay("127.0.0.1:0", 1'000'000);
  Endpoint& a = endpoint(false, {server->url()});
  Endpoint& b = endpoint(false, {server->url()});
  run(io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await until([&] { return connected(a) && connected(b); }));
    auto target = via_relay(b, server->url());
    auto p = co_await dial_and_accept(a, b, std::move(target));
    CO_ASSERT(p.client && p.server);
    EXPECT_EQ(a.relay_throttle_count(), 0u);
    // Over the rate, the relay drops and says so; QUIC carries on at the rate it gets.
    EXPECT_TRUE(co_await exchange(p.client, p.server, 3'000'000));
  });
  EXPECT_GT(a.relay_throttle_count(), 0u);
  EXPECT_EQ(b.relay_throttle_count(), 0u);
}

TEST_F(Relayed, ATargetWithTheKeyAloneIsLookedUpOnTheRelay) {
  Endpoint& a = endpoint(true, {server->url()});
  Endpoint& b = endpoint(true, {server->url()});
  run(io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await until([&] { return connected(a) && connected(b); }));
    co_await sleep(50ms);  // b's record reaches the relay
    DialTarget t;
    t.key = b.public_key();
    const auto alpns = testing::alpn_list(kAlpns[0]);
    auto client = co_await a.dial(t, alpns, 10s);
    EXPECT_TRUE(client.ok()) << why(client);
    DialTarget nobody;
    nobody.key = public_key_of(testing::make_seed());
    auto none = co_await a.dial(nobody, alpns, 2s);
    EXPECT_FALSE(none.ok());
  });
}

TEST_F(Relayed, StatusFollowsTheRelayAwayAndBackAndTheConnectionLivesOn) {
  Endpoint& a = endpoint(false, {server->url()});
  Endpoint& b = endpoint(false, {server->url()});
  const std::string listen = "127.0.0.1:" + std::to_string(server->local().port());
  auto seen_ptr = std::make_shared<std::vector<RelayStatus::State>>();
  auto& seen = *seen_ptr;
  run(io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await until([&] { return connected(a) && connected(b); }));
    auto target = via_relay(b, server->url());
    auto p = co_await dial_and_accept(a, b, std::move(target));
    CO_ASSERT(p.client && p.server);
    seen.push_back(RelayStatus::State::Connected);
    auto follow = [](kit::WatchReceiver<std::vector<RelayStatus>> watch,
                     std::shared_ptr<std::vector<RelayStatus::State>> seen) -> asio::awaitable<void> {
      while (co_await watch.async_changed()) {
        auto s = watch.borrow_and_update();
        if (!s.empty() && s[0].state != seen->back()) seen->push_back(s[0].state);
      }
    };
    asio::co_spawn(io, follow(a.relay_status(), seen_ptr), asio::detached);
    server->stop();
    co_await sleep(1500ms);
    start_relay(listen);
    CO_ASSERT(co_await until([&] { return connected(a) && connected(b); }, 10s));
    EXPECT_TRUE(co_await exchange(p.client, p.server, 10'000));
  });
  // Quick changes may fold into one, but the loss, the retries and the return all show.
  auto lost = std::find(seen.begin(), seen.end(), RelayStatus::State::Disconnected);
  ASSERT_NE(lost, seen.end());
  EXPECT_NE(std::find(lost, seen.end(), RelayStatus::State::Connecting), seen.end());
  EXPECT_EQ(seen.back(), RelayStatus::State::Connected);
}

// Two custom transports joined in memory.
class Wire : public CustomTransport {
 public:
  static constexpr std::uint64_t kId = 0x534B434C;
  Wire* other = nullptr;
  asio::io_context* io = nullptr;
  Receiver rx;
  CustomAddr me;
  std::uint64_t id() const override { return kId; }
  Status bind(Receiver r) override {
    rx = std::move(r);
    return {};
  }
  void send(const CustomAddr&, std::span<const std::uint8_t> data, std::size_t segment) override {
    for (std::size_t off = 0; off < data.size(); off += segment) {
      Bytes one(data.begin() + off, data.begin() + std::min(data.size(), off + segment));
      asio::post(*io, [o = other, from = me, one = std::move(one)] {
        if (o->rx.packet) o->rx.packet(from, one);
        if (o->rx.batch_done) o->rx.batch_done();
      });
    }
  }
  void close() override { rx = {}; }
};

TEST_F(Relayed, TwoEndpointsJoinedOnlyByACustomTransportConnect) {
  auto wa = std::make_shared<Wire>(), wb = std::make_shared<Wire>();
  wa->other = wb.get();
  wb->other = wa.get();
  wa->io = wb->io = &io;
  wa->me = CustomAddr{{0, 0, 0, 1}, Wire::kId};
  wb->me = CustomAddr{{0, 0, 0, 2}, Wire::kId};
  auto make = [&](std::shared_ptr<Wire> w) -> Endpoint& {
    EndpointConfig c;
    c.secret_key = testing::make_seed();
    c.alpns = kAlpns;
    c.direct = false;
    c.custom.push_back(w);
    auto ep = Endpoint::bind(io.get_executor(), std::move(c));
    EXPECT_TRUE(ep);
    endpoints.push_back(*ep);
    return endpoints.back();
  };
  Endpoint& a = make(wa);
  Endpoint& b = make(wb);
  run(io, [&]() -> asio::awaitable<void> {
    DialTarget t;
    t.key = b.public_key();
    t.custom.push_back(wb->me);
    RemoteAddr remote;
    auto p = co_await dial_and_accept(a, b, t, &remote);
    CO_ASSERT(p.client && p.server);
    auto* custom = std::get_if<CustomAddr>(&remote);
    EXPECT_TRUE(custom && *custom == wa->me);
    EXPECT_TRUE(co_await exchange(p.client, p.server, 50'000));
    EXPECT_EQ(p.client.paths().at(0).kind, PathInfo::Kind::Custom);
  });
}

// A direct transport that can be cut off, both ways.
class Cuttable : public testing::WrappedTransport {
 public:
  using WrappedTransport::WrappedTransport;
  bool cut = false;
  void start(Receiver r) override {
    auto self = this;
    Receiver mine;
    mine.packet = [self, r](const Addr& l, const Addr& f, std::span<const std::uint8_t> p) {
      if (!self->cut) r.packet(l, f, p);
    };
    mine.batch_done = r.batch_done;
    inner_->start(std::move(mine));
  }
  void send(const Addr& l, const Addr& to, std::span<const std::uint8_t> d, std::size_t seg) override {
    if (!cut) inner_->send(l, to, d, seg);
  }
};

const PathInfo* selected(const std::vector<PathInfo>& paths) {
  for (const auto& p : paths)
    if (p.selected) return &p;
  return nullptr;
}

// A computer on this link whose relay, and this endpoint's own, cannot be reached (a link
// without the internet): a dial through that relay alone gives up once the relay has failed to
// connect, rather than waiting out its time for the relay's next try, and a dial that has the
// address waits for the relay only briefly and reaches it.
TEST_F(Relayed, ARelayThatCannotBeReachedDoesNotKeepAnAddressOnTheLinkFromBeingDialled) {
  // A port on this machine nobody listens on: the relay's connections are refused.
  asio::ip::tcp::acceptor closed(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  Endpoint& a = endpoint(true, {dead});
  Endpoint& b = endpoint(true, {});
  run(io, [&]() -> asio::awaitable<void> {
    auto only_relay = via_relay(b, dead);
    const auto alpns = testing::alpn_list(kAlpns[0]);
    auto start = std::chrono::steady_clock::now();
    auto alone = co_await a.dial(std::move(only_relay), alpns, 10s);
    EXPECT_FALSE(alone.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    auto target = via_relay(b, dead);
    target.addrs = testing::addrs_of(b);
    start = std::chrono::steady_clock::now();
    auto p = co_await dial_and_accept(a, b, std::move(target));
    CO_ASSERT(p.client && p.server);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(co_await exchange(p.client, p.server, 10'000));
  });
}

// A relay that takes the connection and then says nothing, or answers the upgrade and sends no
// welcome: its try ends at its limit, and neither a dial through it alone nor one with an address
// on this link waits for it.
TEST_F(Relayed, ARelayThatNeverAnswersEndsItsTryAndHoldsNoDial) {
  using Kind = relay::testing::SilentRelay::Kind;
  for (Kind kind : {Kind::Silent, Kind::UpgradeOnly}) {
    SCOPED_TRACE(kind == Kind::Silent ? "silent" : "upgrade only");
    relay::testing::SilentRelay silent(io.get_executor(), kind);
    endpoints.push_back(testing::relayed_endpoint(io, true, {silent.url()}, testing::short_relay_tries()));
    Endpoint& a = endpoints.back();
    Endpoint& b = endpoint(true, {});
    const std::string url = silent.url();
    const std::string why = "the relay 127.0.0.1 did not answer within 300 ms";
    run(io, [&]() -> asio::awaitable<void> { co_await testing::dial_past_a_relay_that_never_answers(a, b, url, why); });
  }
}

TEST_F(Relayed, ARelayedConnectionGoesDirectFallsBackWhenCutAndComesBack) {
  auto net = MemoryNetwork::make();
  auto ta = std::make_shared<Cuttable>(net->attach(io.get_executor(), Addr(asio::ip::make_address("127.0.0.2"), 4000)));
  auto tb = std::make_shared<Cuttable>(net->attach(io.get_executor(), Addr(asio::ip::make_address("127.0.0.3"), 4000)));
  auto make = [&](std::shared_ptr<PacketTransport> t) -> Endpoint& {
    EndpointConfig c;
    c.secret_key = testing::make_seed();
    c.alpns = kAlpns;
    c.relays.urls = {server->url()};
    c.direct_transport = std::move(t);
    auto ep = Endpoint::bind(io.get_executor(), std::move(c));
    EXPECT_TRUE(ep);
    endpoints.push_back(*ep);
    return endpoints.back();
  };
  Endpoint& a = make(ta);
  Endpoint& b = make(tb);
  run(io, [&]() -> asio::awaitable<void> {
    CO_ASSERT(co_await until([&] { return connected(a) && connected(b); }));
    auto target = via_relay(b, server->url());
    auto p = co_await dial_and_accept(a, b, std::move(target));
    CO_ASSERT(p.client && p.server);
    auto direct = [&](const Connection& c) {
      auto paths = c.paths();
      auto* s = selected(paths);
      return s && s->kind == PathInfo::Kind::Direct && s->rtt && paths.size() >= 2 && paths[0].kind == PathInfo::Kind::Relay;
    };
    auto relayed = [&](const Connection& c) {
      auto paths = c.paths();
      auto* s = selected(paths);
      return s && s->kind == PathInfo::Kind::Relay;
    };
    EXPECT_TRUE(co_await until([&] { return direct(p.client) && direct(p.server); }, 10s));
    auto now = p.client.paths();
    EXPECT_EQ(selected(now)->remote, Addr(asio::ip::make_address("127.0.0.3"), 4000));
    EXPECT_TRUE(co_await exchange(p.client, p.server, 2'000'000));
    ta->cut = true;
    EXPECT_TRUE(co_await exchange(p.client, p.server, 200'000));  // carried on by the relay
    EXPECT_TRUE(co_await until([&] { return relayed(p.client) && relayed(p.server); }, 10s));
    ta->cut = false;
    EXPECT_TRUE(co_await until([&] { return direct(p.client) && direct(p.server); }, 10s));
    EXPECT_TRUE(co_await exchange(p.client, p.server, 100'000));
    EXPECT_FALSE(p.client.close_error());
  });
}

// A layer with no direct transport, started, whose relays' tries run on `clock`.
std::shared_ptr<PathLayer> relay_only_layer(asio::io_context& io, ManualClock& clock, std::vector<std::string> relays) {
  PathConfig pc;
  pc.secret_key = testing::make_seed();
  pc.relays.urls = std::move(relays);
  pc.clock = &clock;
  auto layer = PathLayer::make(io.get_executor(), std::move(pc), nullptr);
  EXPECT_TRUE(layer) << why(layer);
  if (!layer) return nullptr;
  (*layer)->start({});
  return *layer;
}

// One relay, written in the settings one way and by a dial other ways, against a relay that takes
// each connection and says nothing: its one client makes one connection for its try and, once the
// try has run out, none before its wait is over, whichever way a dial names it. A second relay,
// dialled after them and tried at once, shows that they had their turn.
TEST(RelayPaths, EveryWayOfWritingARelayReachesItsOneClientAndItsWaits) {
  using Kind = relay::testing::SilentRelay::Kind;
  ManualClock clock;  // outlives what waits on it in io
  asio::io_context io;
  {
    relay::testing::SilentRelay silent(io.get_executor(), Kind::Silent);
    const std::string url = silent.url();
    const std::string port = url.substr(url.rfind(':') + 1);
    const std::vector<std::string> others = {url + "/", "HTTP://127.0.0.1:" + port + "/"};
    auto paths = relay_only_layer(io, clock, {url});
    ASSERT_TRUE(paths);
    const PublicKey peer = public_key_of(testing::make_seed());
    std::deque<relay::testing::SilentRelay> markers;
    auto relay_state = [&] { return paths->relay_status().borrow().at(0).state; };
    run(io, [&]() -> asio::awaitable<void> {
      // A dial through each other way: the wait for the relay, then its address.
      auto dial_through_others = [&]() -> asio::awaitable<void> {
        for (const auto& other : others) {
          SCOPED_TRACE(other);
          auto waited = paths->wait_relay(other, 0ms);
          EXPECT_FALSE(co_await std::move(waited));
          (void)paths->relay_addr(peer, other);
        }
        auto& marker = markers.emplace_back(io.get_executor(), Kind::Silent);
        (void)paths->relay_addr(peer, marker.url());
        EXPECT_TRUE(co_await until([&] { return marker.taken() == 1; }, 20s));
      };
      EXPECT_TRUE(co_await until([&] { return silent.taken() == 1; }, 20s));
      co_await dial_through_others();
      EXPECT_EQ(silent.taken(), 1u);
      EXPECT_EQ(paths->relay_status().borrow().size(), 1 + markers.size());
      // The try runs out; the wait of 1 s follows it.
      clock.advance(10s);
      EXPECT_TRUE(co_await until([&] { return relay_state() == RelayStatus::State::Disconnected; }, 20s));
      co_await dial_through_others();
      clock.advance(999ms);
      co_await dial_through_others();
      EXPECT_EQ(silent.taken(), 1u);
      clock.advance(1ms);
      EXPECT_TRUE(co_await until([&] { return silent.taken() == 2; }, 20s));
      EXPECT_EQ(paths->relay_status().borrow().size(), 1 + markers.size());
    });
    paths->close();
  }
  io.restart();
  io.poll();
}

// A relay named only by a dial, against a relay that takes each connection and says nothing: its
// client is let go once unused for 30 s, in the middle of its third try, and the client that the
// next dial makes (writing the relay another way) keeps the waits it had reached: no try before 4 s
// after that try was cut, then 8 s after the next. A relay dialled after each step, and tried at
// once, shows that the layer had its turn.
TEST(RelayPaths, ARelayLetGoAndDialledAgainKeepsItsWaits) {
  using Kind = relay::testing::SilentRelay::Kind;
  ManualClock clock;  // outlives what waits on it in io
  asio::io_context io;
  {
    relay::testing::SilentRelay silent(io.get_executor(), Kind::Silent);
    const std::string url = silent.url();
    auto paths = relay_only_layer(io, clock, {});
    ASSERT_TRUE(paths);
    std::deque<relay::testing::SilentRelay> markers;
    auto state_of = [&](const std::string& u) -> std::optional<RelayStatus::State> {
      for (const auto& r : paths->relay_status().borrow())
        if (r.url == u) return r.state;
      return std::nullopt;
    };
    run(io, [&]() -> asio::awaitable<void> {
      auto dial = [&](const std::string& u) -> asio::awaitable<void> {
        auto waited = paths->wait_relay(u, 0ms);
        EXPECT_FALSE(co_await std::move(waited));
      };
      auto tries_after_marker = [&]() -> asio::awaitable<std::size_t> {
        auto& marker = markers.emplace_back(io.get_executor(), Kind::Silent);
        co_await dial(marker.url());
        EXPECT_TRUE(co_await until([&] { return marker.taken() == 1; }, 20s));
        co_return silent.taken();
      };
      auto fails = [&](const std::string& u) -> asio::awaitable<void> {
        clock.advance(10s);
        EXPECT_TRUE(co_await until([&] { return state_of(u) == RelayStatus::State::Disconnected; }, 20s));
      };
      co_await dial(url);
      EXPECT_TRUE(co_await until([&] { return silent.taken() == 1; }, 20s));
      co_await fails(url);
      clock.advance(1s);
      EXPECT_TRUE(co_await until([&] { return silent.taken() == 2; }, 20s));
      co_await fails(url);
      clock.advance(2s);
      EXPECT_TRUE(co_await until([&] { return silent.taken() == 3; }, 20s));
      // Unused since the dial, 33 s ago: let go as its third try runs out.
      clock.advance(10s);
      EXPECT_TRUE(co_await until([&] { return !state_of(url); }, 20s));

      const std::string again = url + "/";
      co_await dial(again);
      EXPECT_EQ(co_await tries_after_marker(), 3u);
      clock.advance(3999ms);
      EXPECT_EQ(co_await tries_after_marker(), 3u);
      clock.advance(1ms);
      EXPECT_TRUE(co_await until([&] { return silent.taken() == 4; }, 20s));
      co_await fails(again);
      clock.advance(7999ms);
      EXPECT_EQ(co_await tries_after_marker(), 4u);
      clock.advance(1ms);
      EXPECT_TRUE(co_await until([&] { return silent.taken() == 5; }, 20s));
    });
    paths->close();
  }
  io.restart();
  io.poll();
}

TEST(PathProbes, OnlyTheRightKeysOpenThemAndNothingIsTakenForQuic) {
  const SecretKey sa = testing::make_seed(), sb = testing::make_seed(), sc = testing::make_seed();
  const PublicKey a = public_key_of(sa), b = public_key_of(sb);
  auto ab = *box_key(sa, b), ba = *box_key(sb, a), cb = *box_key(sc, b);
  EXPECT_EQ(ab, ba);
  Probe c;
  c.kind = Probe::Kind::Candidates;
  c.candidates = {Addr(asio::ip::make_address("198.51.100.7"), 9), Addr(asio::ip::make_address("2001:db8::1"), 10)};
  Bytes wire = seal_probe(c, a, ab);
  EXPECT_TRUE(is_probe(wire));
  EXPECT_EQ(wire[0] & 0xC0, 0);
  EXPECT_EQ(probe_sender(wire), a);
  auto back = open_probe(wire, ba);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->candidates, c.candidates);
  EXPECT_FALSE(open_probe(wire, cb));  // sealed for another pair
  Bytes bad = wire;
  bad.back() ^= 1;
  EXPECT_FALSE(open_probe(bad, ba));
  bad = wire;
  bad[0] = static_cast<std::uint8_t>(Probe::Kind::Ping);  // the kind is sealed too
  EXPECT_FALSE(open_probe(bad, ba));
  // More than 32 candidates are never sent, and a message claiming more is refused.
  c.candidates.assign(40, Addr(asio::ip::make_address("198.51.100.7"), 9));
  EXPECT_EQ(open_probe(seal_probe(c, a, ab), ba)->candidates.size(), kMaxCandidates);
  // A QUIC packet (fixed bit set) is never a probe.
  Bytes quic(1200, 0);
  quic[0] = 0xC3;
  EXPECT_FALSE(is_probe(quic));
  for (const char* ip : {"0.0.0.0", "224.0.0.1", "255.255.255.255", "::", "ff02::1", "100::5"})
    EXPECT_FALSE(usable_candidate(Addr(asio::ip::make_address(ip), 1))) << ip;
  EXPECT_FALSE(usable_candidate(Addr(asio::ip::make_address("198.51.100.1"), 0)));
  EXPECT_TRUE(usable_candidate(Addr(asio::ip::make_address("198.51.100.1"), 1)));
}

}  // namespace
}  // namespace sk::quic
