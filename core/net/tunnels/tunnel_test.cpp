// Tunnels over a real loopback connection: the lender's checks and answers, forwards to local
// TCP servers on both loopback addresses, the flow tables, and the asking side's outcomes.

#include "core/net/tunnels/tunnel.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/net/sessions/framing.h"
#include "core/net/net_test_util.h"
#include "core/net/tunnels/tunnel_testing.h"
#include "core/quic/test_util.h"
#include "core/relay/race.h"
#include "core/util/sha256.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using protocol::TunnelFailure;
using quic::testing::run;
using testing::EchoServer;
using testing::pause;
using testing::round_trip;


// ---- pure checks

TEST(TunnelSharing, RequestsAreJudgedByHostPortAndSettings) {
  using tunnel::InternetTarget;
  using tunnel::LocalPort;
  using tunnel::Refusal;
  const std::set<std::uint16_t> open{8080};
  const std::string not_open =
      "Port 9 on Bravo is not open to other computers; it can be opened under Settings → Port forwards on Bravo.";
  struct Case {
    std::string host;
    std::uint16_t port;
    bool sharing;
    tunnel::Verdict want;
  };
  const std::vector<Case> cases = {
      {"LocalHost.", 8080, false, tunnel::Target{LocalPort{8080}}},
      {"localhost", 9, true, Refusal{TunnelFailure::NotAllowed, not_open}},
      {"example.org", 443, true, tunnel::Target{InternetTarget{"example.org", 443}}},
      {"example.org", 443, false, Refusal{TunnelFailure::NotAllowed, "Internet sharing is switched off on Bravo."}},
      {"example.org", 0, true, Refusal{TunnelFailure::Other, "example.org has no port 0 to connect to."}},
      {"bad host", 80, true, Refusal{TunnelFailure::Other, "bad host is not a name or an address."}},
      {"bad\x01host", 80, true, Refusal{TunnelFailure::Other, "badhost is not a name or an address."}},
      {"", 80, true, Refusal{TunnelFailure::Other, "No host was given."}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tunnel::sharing_allowed({c.host, c.port}, c.sharing, open, "Bravo"), c.want) << c.host;
}

TEST(TunnelSharing, LocalOnlyAddressesAndOwnOnes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0.0.0.0", true},        {"127.4.5.6", true},  {"169.254.1.1", true}, {"255.255.255.255", true},
      {"224.0.0.1", true},      {"239.9.9.9", true},  {"::", true},          {"::1", true},
      {"ff02::1", true},        {"fe80::1", true},    {"febf::1", true},     {"::ffff:127.0.0.1", true},
      {"8.8.8.8", false},       {"240.0.0.1", false}, {"10.1.2.3", false},   {"2001:db8::1", false},
      {"::ffff:8.8.8.8", false}, {"fec0::1", false},
  };
  for (const auto& [text, local] : cases)
    EXPECT_EQ(tunnel::is_local_only(asio::ip::make_address(text)), local) << text;
  const tunnel::AddressSet own{asio::ip::make_address("192.0.2.7")};
  EXPECT_TRUE(tunnel::is_local_address(asio::ip::make_address("::ffff:192.0.2.7"), own));
  EXPECT_FALSE(tunnel::is_local_address(asio::ip::make_address("192.0.2.8"), own));
}

TEST(TunnelSharing, AttemptsAlternateFamiliesFromTheFirst) {
  auto ep = [](const char* a) { return tcp::endpoint(asio::ip::make_address(a), 1); };
  const auto got = relay::interleave_families({ep("::1"), ep("::2"), ep("10.0.0.1"), ep("::3")});
  const std::vector<tcp::endpoint> want{ep("::1"), ep("10.0.0.1"), ep("::2"), ep("::3")};
  EXPECT_EQ(got, want);
}

// ---- flow tables

struct Flows : ::testing::Test {
  Flows() {
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    events = std::move(rx);
    net = new_net_state(quic::testing::make_seed(), std::nullopt, std::move(tx));
  }
  std::vector<std::pair<std::string, bool>> routing_events() {
    std::vector<std::pair<std::string, bool>> out;
    while (auto e = events.try_recv())
      if (auto* r = std::get_if<event::RoutingThrough>(&*e.item)) out.emplace_back(r->id, r->on);
    return out;
  }
  kit::Receiver<NetEvent> events;
  SharedNet net;
};

TEST_F(Flows, SharingPostsOnFirstOpenAndLastClose) {
  tunnel::flow_table_update(*net, "b");
  tunnel::flow_table_update(*net, "b");
  tunnel::flow_table_update(*net, "a");
  EXPECT_EQ(routing_events(), (std::vector<std::pair<std::string, bool>>{{"b", true}, {"a", true}}));
  const std::map<std::string, std::uint64_t> both{{"a", 1}, {"b", 2}};
  EXPECT_EQ(copy_routes(*net), both);
  tunnel::flow_table_remove(*net, "b");
  tunnel::flow_table_remove(*net, "nobody");
  EXPECT_TRUE(routing_events().empty());
  tunnel::flow_table_remove(*net, "b");
  EXPECT_EQ(routing_events(), (std::vector<std::pair<std::string, bool>>{{"b", false}}));
  EXPECT_EQ(copy_routes(*net).count("b"), 0u);
}

TEST_F(Flows, ForwardFlowsLeaveNoEmptyEntries) {
  tunnel::record_flow(*net, 8080, "a");
  tunnel::record_flow(*net, 8080, "b");
  tunnel::forget_flow(*net, 8080, "a");
  tunnel::forget_flow(*net, 9090, "a");
  using Table = std::map<std::uint16_t, std::map<std::string, std::uint64_t>>;
  EXPECT_EQ(copy_tunnel_table(*net), (Table{{8080, {{"b", 1}}}}));
  tunnel::forget_flow(*net, 8080, "b");
  EXPECT_TRUE(copy_tunnel_table(*net).empty());
  EXPECT_TRUE(routing_events().empty());
}

// ---- over a connection

std::string refusal_text(const proxy::TunnelOpen& o) {
  if (auto* r = std::get_if<protocol::TunnelReply>(&o)) return r->reason;
  if (auto* f = std::get_if<proxy::open::Failed>(&o)) return "failed: " + f->text;
  if (std::holds_alternative<proxy::open::NotConnected>(o)) return "not connected";
  return "connected";
}

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a = quic::testing::make_endpoint(io, quic::testing::roomy_config());
    b = quic::testing::make_endpoint(io, quic::testing::roomy_config());
    pair = run(io, quic::testing::connect(a, b));
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    lender_events = std::move(rx);
    lender = new_net_state(quic::testing::make_seed(), std::nullopt, std::move(tx), clock());
    DeviceInfo d;
    d.name = "Bravo";
    ctx.device = std::make_shared<Locked<DeviceInfo>>(d);
    asio::co_spawn(io, accept_two_way_streams(pair.server, a.id(), ctx, lender), asio::detached);
  }
  virtual Clock& clock() { return system_clock(); }
  proxy::TunnelOpen ask(std::string host, std::uint16_t port) {
    return run(io, request_with_answer(pair.client, protocol::TunnelRequest{std::move(host), port}, system_clock()));
  }
  // The lender opens `port` alone, and a tunnel to it on the lender's own machine is asked for.
  proxy::TunnelOpen ask_open_port(std::uint16_t port) {
    ctx.open_ports->write([&](auto& ports) { ports = {port}; });
    return ask("localhost", port);
  }

  asio::io_context io;
  quic::Endpoint a, b;
  quic::testing::Pair pair;
  SharedNet lender;
  kit::Receiver<NetEvent> lender_events;
  TunnelContext ctx;
};

TEST_F(TunnelTest, ForwardsReachOpenPortsOnEitherLoopbackAddress) {
  EchoServer v4(io, asio::ip::address_v4::loopback());
  // A port on ::1 alone: the IPv4 attempt is refused and the IPv6 one carries it. The port stays bound
  // on 127.0.0.1 without listening, so no other program can answer there meanwhile.
  tcp::acceptor v4_held(io);
  std::optional<EchoServer> v6;
  for (int tries = 0; !v6 && tries < 50; ++tries) {
    v4_held = tcp::acceptor(io);
    v4_held.open(tcp::v4());
    v4_held.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    try {
      v6.emplace(io, asio::ip::address_v6::loopback(), v4_held.local_endpoint().port());
    } catch (const std::system_error&) {
    }
  }
  ASSERT_TRUE(v6) << "no port free on both loopback addresses";
  const std::uint16_t only_v6 = v6->port();
  ctx.open_ports->write([&](auto& s) { s = {v4.port(), only_v6}; });
  for (std::uint16_t port : {v4.port(), only_v6}) {
    auto opened = ask("localhost", port);
    ASSERT_TRUE(std::holds_alternative<proxy::TunnelPtr>(opened)) << refusal_text(opened);
    auto& t = *std::get<proxy::TunnelPtr>(opened);
    using Table = std::map<std::uint16_t, std::map<std::string, std::uint64_t>>;
    EXPECT_EQ(copy_tunnel_table(*lender), (Table{{port, {{a.id(), 1}}}}));
    std::string text(200'000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
    EXPECT_EQ(run(io, round_trip(t, text)), text);
    std::get<proxy::TunnelPtr>(opened).reset();
    run(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 500 && !copy_tunnel_table(*lender).empty(); ++i) co_await pause(2ms);
    });
    EXPECT_TRUE(copy_tunnel_table(*lender).empty());
  }
  EXPECT_EQ(v6->accepted, 1);
  // Forwards count as no internet sharing.
  EXPECT_TRUE(copy_routes(*lender).empty());
}

// The relays' own context, a base ahead of TunnelTest so that it outlives the connection's: the
// connection's context destroys tasks that still hold sockets of this one.
struct RelayContext {
  asio::io_context relays;
  asio::executor_work_guard<asio::io_context::executor_type> work{relays.get_executor()};
  std::thread relay_thread;
};

// The lender's sockets on the connection's thread, or on a thread of their own as the runtime's
// workers hold them.
class TunnelRelayTest : public RelayContext, public TunnelTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    if (GetParam()) {
      ctx.relay_executor->write([&](auto& e) { e = relays.get_executor(); });
      relay_thread = std::thread([this] { relays.run(); });
    }
  }
  void TearDown() override {
    // A relay still running holds a stream pipe of the connection's context: its end comes first.
    run(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 5000 && !copy_tunnel_table(*lender).empty(); ++i) co_await pause(1ms);
    });
    work.reset();
    relays.stop();
    if (relay_thread.joinable()) relay_thread.join();
  }
};

INSTANTIATE_TEST_SUITE_P(Sockets, TunnelRelayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OwnThread" : "ConnectionThread"; });

TEST_P(TunnelRelayTest, EchoesComeBackWhole) {
  EchoServer server(io, asio::ip::address_v4::loopback());
  auto opened = ask_open_port(server.port());
  ASSERT_TRUE(std::holds_alternative<proxy::TunnelPtr>(opened)) << refusal_text(opened);
  std::string text(3 << 20, 'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  EXPECT_EQ(run(io, round_trip(*std::get<proxy::TunnelPtr>(opened), text)), text);
}

// The relay closes a tunnel once both ways have ended. A target that answered and ended its
// side before the upload was through must still get the whole upload.
TEST_P(TunnelRelayTest, AnUploadOutlastingTheAnswerArrivesWhole) {
  tcp::acceptor target(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::optional<std::size_t> heard;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto s = co_await target.async_accept(asio::use_awaitable);
    co_await asio::async_write(s, asio::buffer(std::string_view("done")), asio::use_awaitable);
    s.shutdown(tcp::socket::shutdown_send);
    std::vector<char> buf(64 * 1024);
    std::size_t n = 0;
    for (;;) {
      asio::error_code ec;
      n += co_await s.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    heard = n;
  }, asio::detached);
  auto opened = ask_open_port(target.local_endpoint().port());
  ASSERT_TRUE(std::holds_alternative<proxy::TunnelPtr>(opened)) << refusal_text(opened);
  auto& t = *std::get<proxy::TunnelPtr>(opened);
  const std::size_t total = 8 << 20;
  EXPECT_EQ(run(io, round_trip(t, std::string(total, 'u'))), "done");
  t.close();
  std::get<proxy::TunnelPtr>(opened).reset();
  run(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 2500 && !heard; ++i) co_await pause(2ms);
  });
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, total);
}

// A target that writes a large answer and closes its socket at once, while much of the answer
// is still on its way: the asking side holds off reading at half until the target has closed.
// The lender lets the connection go as soon as the tunnel has left its table, as a computer
// quitting once nobody uses it would; every byte must have reached the asking side by then.
TEST_P(TunnelRelayTest, ALargeAnswerClosedAtOnceArrivesWholeBeforeTheTunnelEnds) {
  constexpr std::size_t kTotal = 64u << 20;
  std::vector<std::uint8_t> answer(kTotal);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (auto& b : answer) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x);
  }
  const auto want = util::digest_hex(answer);
  tcp::acceptor target(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  bool target_closed = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto s = co_await target.async_accept(asio::use_awaitable);
    co_await asio::async_write(s, asio::buffer(answer), asio::use_awaitable);
    s.close();
    target_closed = true;
  }, asio::detached);
  auto opened = ask_open_port(target.local_endpoint().port());
  ASSERT_TRUE(std::holds_alternative<proxy::TunnelPtr>(opened)) << refusal_text(opened);
  auto& t = *std::get<proxy::TunnelPtr>(opened);
  bool let_go = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 30'000 && copy_tunnel_table(*lender).empty(); ++i) co_await pause(1ms);
    for (int i = 0; i < 30'000 && !copy_tunnel_table(*lender).empty(); ++i) co_await pause(1ms);
    pair.server.close(0, "done");
    let_go = true;
  }, asio::detached);
  std::size_t got = 0;
  util::Sha256 heard;
  std::string failure;
  run(io, [&]() -> asio::awaitable<void> {
    (void)t.shutdown_send();  // nothing to send: the tunnel ends with the answer
    std::vector<std::uint8_t> buf(256 * 1024);
    for (;;) {
      // At half the answer nothing more is read until the target has written the rest and closed.
      if (got == kTotal / 2)
        for (int i = 0; i < 30'000 && !target_closed; ++i) co_await pause(1ms);
      const std::size_t room = got < kTotal / 2 ? std::min(buf.size(), kTotal / 2 - got) : buf.size();
      auto n = co_await t.read_some(std::span(buf).first(room));
      if (!n.ok()) {
        failure = n.error().to_string();
        co_return;
      }
      if (n.value() == 0) co_return;
      heard.update(std::span<const std::uint8_t>(buf.data(), n.value()));
      got += n.value();
    }
  });
  run(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 30'000 && !let_go; ++i) co_await pause(1ms);
  });
  EXPECT_TRUE(target_closed);
  EXPECT_TRUE(let_go);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(heard.finish_hex(), want);
}

TEST_F(TunnelTest, RefusalsCarryTheLendersReason) {
  tcp::acceptor closed(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::uint16_t nothing = closed.local_endpoint().port();
  closed.close();
  ctx.open_ports->write([&](auto& s) { s = {nothing}; });
  struct Case {
    std::string host;
    std::uint16_t port;
    bool sharing;
    TunnelFailure kind;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"example.org", 80, false, TunnelFailure::NotAllowed, "Internet sharing is switched off on Bravo."},
      {"127.0.0.1", 80, true, TunnelFailure::NotAllowed,
       "127.0.0.1 is on the computer sharing its internet, which a tunnel does not reach."},
      {"::1", 80, true, TunnelFailure::NotAllowed,
       "::1 is on the computer sharing its internet, which a tunnel does not reach."},
      {"localhost", nothing, false, TunnelFailure::Refused,
       fmt::format("Nothing on Bravo is listening on port {}.", nothing)},
      {"localhost", 0, true, TunnelFailure::Other, "localhost has no port 0 to connect to."},
  };
  for (const auto& c : cases) {
    ctx.share_internet->store(c.sharing);
    auto got = ask(c.host, c.port);
    auto* reply = std::get_if<protocol::TunnelReply>(&got);
    ASSERT_TRUE(reply) << c.host << ": " << refusal_text(got);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->failure, c.kind) << c.host;
    EXPECT_EQ(reply->reason, c.reason);
    EXPECT_EQ(tunnel_unreachable_text(got), c.reason);
  }
}

TEST_F(TunnelTest, NoSessionIsNotConnectedAtOnce) {
  auto got = run(io, open_tunnel_request(*lender, "0123456789abcdef", "example.org", 80));
  EXPECT_TRUE(std::holds_alternative<proxy::open::NotConnected>(got));
  EXPECT_EQ(tunnel_unreachable_text(got), "The computer this traffic goes through is not connected.");
}

// Writes a preamble and the frame on a new stream and reports whether any reply frame came.
asio::awaitable<std::string> raw_request(quic::Connection conn, Bytes body) {
  auto s = co_await conn.open_bi();
  if (!s) co_return "no stream";
  const std::uint8_t preamble[9] = {'S', 'K', 'S', 'T', 'R', 'E', 'A', 'M', 2};
  (void)co_await write_stream_frame(s.value().send, preamble);
  (void)co_await write_stream_frame(s.value().send, body);
  auto reply = co_await read_stream_frame(s.value().recv, 4096);
  co_return reply.ok() ? "reply" : "no reply";
}

TEST_F(TunnelTest, UnreadableRequestsGetNoReply) {
  ctx.share_internet->store(true);
  Bytes big(5000, ' ');
  const std::string head = R"({"host":"example.org","port":80})";
  std::copy(head.begin(), head.end(), big.begin());
  const std::string junk = R"({"hostname":"x"})";
  const std::string trailing = R"({"host":"localhost","port":1}x)";
  EXPECT_EQ(run(io, raw_request(pair.client, big)), "no reply");
  EXPECT_EQ(run(io, raw_request(pair.client, Bytes(junk.begin(), junk.end()))), "no reply");
  EXPECT_EQ(run(io, raw_request(pair.client, Bytes(trailing.begin(), trailing.end()))), "no reply");
}

// The lender on a clock the test moves.
class TunnelClockTest : public TunnelTest {
 protected:
  Clock& clock() override { return manual; }
  ManualClock manual;
};

TEST_F(TunnelClockTest, ClosingAPortEndsItsTunnelsAtTheNextCheck) {
  EchoServer server(io, asio::ip::address_v4::loopback());
  ctx.share_internet->store(true);
  ctx.open_ports->write([&](auto& s) { s = {server.port()}; });
  // A forward stays when sharing goes off; only the re-check of its port decides.
  auto opened = ask("localhost", server.port());
  ASSERT_TRUE(std::holds_alternative<proxy::TunnelPtr>(opened)) << refusal_text(opened);
  run(io, [&]() -> asio::awaitable<void> { co_await pause(50ms); });
  ctx.share_internet->store(false);
  manual.advance(2s);
  run(io, [&]() -> asio::awaitable<void> { co_await pause(50ms); });
  EXPECT_EQ(copy_tunnel_table(*lender).size(), 1u);
  // Closing the port ends it at the next check.
  ctx.open_ports->write([&](auto& s) { s.clear(); });
  manual.advance(2s);
  run(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 500 && !copy_tunnel_table(*lender).empty(); ++i) co_await pause(2ms);
  });
  EXPECT_TRUE(copy_tunnel_table(*lender).empty());
  std::array<std::uint8_t, 16> buf;
  bool ended = false;
  run(io, [&]() -> asio::awaitable<void> {
    auto end = co_await std::get<proxy::TunnelPtr>(opened)->read_some(buf);
    ended = !end.ok() || end.value() == 0;
  });
  EXPECT_TRUE(ended);
}

TEST_F(TunnelTest, NoAnswerFailsAfterTwentySeconds) {
  // A peer that takes the stream and never answers.
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  ManualClock asker_clock;
  auto silent = run(io, quic::testing::connect(b, a));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto s = co_await silent.server.accept_bi();
    co_await pause(5s);
  }, asio::detached);
  bool done = false;
  proxy::TunnelOpen got = proxy::open::NotConnected{};
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    protocol::TunnelRequest request{"example.org", 80};
    std::optional<quic::Connection> conn = silent.client;
    got = co_await request_with_answer(std::move(conn), std::move(request), asker_clock);
    done = true;
  }, asio::detached);
  run(io, [&]() -> asio::awaitable<void> {
    co_await pause(100ms);
    EXPECT_FALSE(done);
    asker_clock.advance(20s);
    for (int i = 0; i < 500 && !done; ++i) co_await pause(2ms);
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(refusal_text(got), "failed: no answer in time");
  EXPECT_EQ(tunnel_unreachable_text(got), "The other computer could not be reached: no answer in time");
}

// Through the sessions of two paired computers, as the runtime's routing asks.
TEST(TunnelSession, SessionsHandTunnelStreamsToTheLender) {
  asio::io_context io;
  auto [sa, sb] = testing::ordered_seeds();
  testing::Computer a(io, "Alpha", sa), b(io, "Bravo", sb);
  a.pair_with(b);
  b.pair_with(a);
  a.serve();
  b.serve();
  EchoServer echo(io, asio::ip::address_v4::loopback());
  b.opts.tunnels.open_ports->write([&](auto& s) { s = {echo.port()}; });
  run(io, [&]() -> asio::awaitable<void> {
    const std::string bravo = b.id();
    std::string host = "localhost";
    auto early = co_await open_tunnel_request(*a.net, bravo, std::move(host), echo.port());
    EXPECT_TRUE(std::holds_alternative<proxy::open::NotConnected>(early));
    a.heard(b);
    dial_pass(a.endpoint, a.opts, a.net);
    CO_ASSERT(co_await testing::wait_event(a, testing::is_kind<event::Connected>()));
    CO_ASSERT(co_await testing::wait_event(b, testing::is_kind<event::Connected>()));
    host = "example.org";
    auto off = co_await open_tunnel_request(*a.net, bravo, std::move(host), 80);
    EXPECT_EQ(tunnel_unreachable_text(off), "Internet sharing is switched off on Bravo.");
    auto opener = tunnel_opener(a.net, b.id());
    host = "localhost";
    auto opened = co_await opener->open(std::move(host), echo.port());
    CO_ASSERT(std::holds_alternative<proxy::TunnelPtr>(opened));
    std::string text = "through the session";
    EXPECT_EQ(co_await round_trip(*std::get<proxy::TunnelPtr>(opened), std::move(text)), "through the session");
  });
  a.endpoint.close();
  b.endpoint.close();
  for (int i = 0; i < 200; ++i) io.poll();
}

}  // namespace
}  // namespace sk::net
