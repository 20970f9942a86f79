// Incoming connections on loopback: the session for this generation, the turn-away of an older
// one, the stranger limits and names this version does not speak.

#include <gtest/gtest.h>

#include "core/endpoint/incoming.h"
#include "core/kit/kit.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/generation.h"
#include "core/net/net_test_util.h"

namespace sk::net {
namespace {

using namespace testing;
using quic::testing::run;

TEST(SourceOf, AddressesCountWithoutPortsAndIpv6ByNetwork) {
  auto ip = [](const char* a, std::uint16_t port) {
    return quic::RemoteAddr(quic::Addr(asio::ip::make_address(a), port));
  };
  // The first byte is 7 and the others are zero, so the short form, ten hex digits, reads
  // 0700000000.
  const quic::PublicKey key{7};
  const quic::RemoteAddr relayed = quic::RelayPath{"https://relay.example.net/", key};
  const quic::RemoteAddr cable = quic::CustomAddr{{169, 254, 3, 1}, 9};
  const quic::RemoteAddr nowhere = quic::CustomAddr{{}, 9};
  // Each case compares the sources of a and b, then checks the printed form of a alone. The
  // relayed pair shares a key but not a relay, which shows that the relay's address does not
  // count.
  struct Case {
    quic::RemoteAddr a, b;
    bool same;
    const char* text;  // of a
  } cases[] = {
      {ip("127.0.0.7", 1), ip("127.0.0.7", 2), true, "127.0.0.7"},
      {ip("127.0.0.7", 1), ip("127.0.0.8", 1), false, "127.0.0.7"},
      {ip("::ffff:127.0.0.7", 1), ip("127.0.0.7", 5), true, "127.0.0.7"},
      {ip("fd00:1:2:3::1", 1), ip("fd00:1:2:3:ffff::9", 4), true, "fd00:1:2:3::/64"},
      {ip("fd00:1:2:3::1", 1), ip("fd00:1:2:4::1", 1), false, "fd00:1:2:3::/64"},
      {relayed, quic::RelayPath{"https://other.example.net/", key}, true, "0700000000 through a relay"},
      {cable, quic::CustomAddr{{169, 254, 3, 2}, 9}, false, "the cable"},
      {nowhere, nowhere, true, "elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(source_of(c.a) == source_of(c.b), c.same);
    EXPECT_EQ(source_of(c.a).to_string(), c.text);
  }
}

// Runs both sides of each connection on one io_context in the test's own thread, so nothing moves
// unless run or poll drives it.
class IncomingTest : public ::testing::Test {
 protected:
  void SetUp() override { log_from_env(); }
  void TearDown() override {
    for (auto& c : computers_) c->endpoint.close();
    for (auto& e : extra_) e.close();
    // The closes above only wake the waiting coroutines. These polls give them turns to finish
    // while the computers and endpoints they refer to still exist.
    for (int i = 0; i < 200; ++i) io.poll();
  }
  Computer& make(std::string name, quic::SecretKey seed = quic::testing::make_seed()) {
    computers_.push_back(std::make_unique<Computer>(io, std::move(name), seed));
    return *computers_.back();
  }
  // `c` accepts on its own endpoint, or on `ep` when given.
  void accept_on(Computer& c, std::optional<quic::Endpoint> ep = std::nullopt) {
    // Each call makes a new admission, so the limits start empty and are not shared between two
    // accept loops. The state and options are those of `c` even when `ep` does the accepting.
    kit::spawn(io.get_executor(),
               incoming_connections_task(ep ? *ep : c.endpoint, c.net, c.opts, new_handshake_admission()));
  }
  quic::Endpoint dialler(const quic::SecretKey& seed) {
    // The vector keeps a handle of its own beside the one returned, so TearDown can close the
    // endpoint after the test has dropped its copy.
    extra_.push_back(quic::testing::make_endpoint(io, nullptr, nullptr, seed));
    return extra_.back();
  }
  // Holds references to both endpoints across the await, so callers must keep them alive until the
  // dial has ended; the tests await it on the spot.
  asio::awaitable<quic::ConnResult<quic::Connection>> dial(quic::Endpoint& from, const quic::Endpoint& to,
                                                           std::string alpn) {
    std::vector<quic::Addr> addrs(1, quic::testing::loopback_of(to));
    std::vector<std::string> alpns(1, std::move(alpn));
    co_return co_await from.dial(addrs, to.public_key(), alpns, 5s);
  }
  // Declared before the endpoints and computers, so it is destroyed after them; they are built on
  // its executor.
  asio::io_context io;
  std::vector<quic::Endpoint> extra_;

 private:
  // Held by pointer so that the references make() returns stay valid when a later computer makes
  // the vector grow.
  std::vector<std::unique_ptr<Computer>> computers_;
};

Bytes bytes_of(const M& m) {
  auto s = protocol::encode_message(m);
  return Bytes(s.begin(), s.end());
}

TEST_F(IncomingTest, ThisGenerationRunsTheSessionUntilTheEndpointCloses) {
  auto [sa, sb] = ordered_seeds();
  Computer& a = make("Alpha", sa);
  Computer& b = make("Bravo", sb);
  a.pair_with(b);
  b.pair_with(a);
  kit::Task incoming = kit::spawn(io.get_executor(), incoming_connections_task(b.endpoint, b.net, b.opts,
                                                                               new_handshake_admission()));
  run(io, [&]() -> asio::awaitable<void> {
    a.heard(b);
    dial_pass(a.endpoint, a.opts, a.net);
    auto on_a = co_await wait_event(a, is_kind<event::Connected>());
    auto on_b = co_await wait_event(b, is_kind<event::Connected>());
    CO_ASSERT(on_a && on_b);
    EXPECT_EQ(std::get<event::Connected>(*on_b).device.name, "Alpha");
    // Closing makes accept() return nothing, which is the accept loop's only way out.
    b.endpoint.close();
    // Waits 500 times 2 ms, about a second, so a loop that does not end fails the expectation
    // below instead of hanging the test.
    for (int i = 0; i < 500 && !incoming.finished(); ++i) co_await pause(2ms);
    EXPECT_TRUE(incoming.finished());
  });
}

// One older computer and what it should meet. `paired` decides how much of our device it sees, and
// `own_id_in_hello` set to false makes it claim our id instead of its own. The version is logged
// only if that id matches its key and the text survives cleaning.
struct OlderCase {
  bool paired;
  bool own_id_in_hello;
  const char* version_sent;
  bool version_shown;
};

// Takes the read's result as it is, so a failed read and a failed decode both reach the caller as
// one error.
Result<M> read_one(const Result<Bytes>& frame) {
  if (!frame) return frame.error();
  return protocol::decode_message_json(std::string_view(reinterpret_cast<const char*>(frame->data()), frame->size()));
}

// The older side speaks first, as a dialler does; ours answers on the stream it opened.
asio::awaitable<void> talk_as_older(OlderCase c, quic::Connection conn, std::string own_id, std::string their_id) {
  auto bi = co_await conn.open_bi();
  CO_ASSERT(bi.ok());
  quic::SendStream tx = std::move(bi->send);
  quic::RecvStream rx = std::move(bi->recv);
  M::Hello mine;
  mine.version = 3;
  mine.device.id = c.own_id_in_hello ? own_id : their_id;
  mine.device.app_version = c.version_sent;
  const Bytes hello_frame = bytes_of(M(mine));
  // A QUIC peer learns of a stream only when something arrives on it. Without this write our side
  // would see no stream and give up after 4 s.
  EXPECT_TRUE(co_await write_stream_frame(tx, hello_frame));

  auto hello = read_one(co_await read_stream_frame(rx, kHandshakeFrameLimit));
  // Guards the pointer taken on the next line: get gives a usable hello only when the message is
  // one. `h` then points into `hello`, which must stay in place.
  CO_ASSERT(hello && hello->is<M::Hello>());
  const auto& h = *hello->get<M::Hello>();
  EXPECT_EQ(h.version, 3);
  EXPECT_FALSE(h.direct_redial);
  EXPECT_FALSE(h.relay);
  EXPECT_FALSE(h.legacy_id);
  EXPECT_EQ(h.device.id, their_id);
  EXPECT_EQ(h.device.name, "Bravo");
  EXPECT_EQ(h.device.app_version, "1.0.0");
  EXPECT_EQ(h.device.compact_lanes, c.paired);  // only a known computer sees more than who we are

  auto rejected = read_one(co_await read_stream_frame(rx, kHandshakeFrameLimit));
  CO_ASSERT(rejected && rejected->is<M::Rejected>());
  EXPECT_EQ(rejected->get<M::Rejected>()->reason,
            "it runs Skerrivale 1.0.0 (protocol 4), which this version cannot talk to: update this computer to "
            "connect");
  auto closed = co_await conn.closed();
  // Code 1 with "rejected" marks a refusal that was explained; a computer dropped without the text
  // sees code 0.
  EXPECT_EQ(closed.code, 1u);
  EXPECT_EQ(closed.reason, "rejected");
}

// An older computer hears our hello in its generation and the update text, then is closed. What
// it is shown of us depends on whether we know it, whatever generation it speaks.
TEST_F(IncomingTest, AnOlderGenerationIsTurnedAway) {
  const OlderCase cases[] = {
      {false, true, "2.9.1", true},
      {true, true, "2.9.1", true},
      {false, false, "2.9.1", false},
      {false, true, "!! ??", false},
  };
  Computer& b = make("Bravo");
  accept_on(b);
  log::Capture logs("skerrivale_core::net=info");
  std::vector<std::string> ids;
  std::vector<quic::Endpoint> olds;
  for (const OlderCase& c : cases) {
    const quic::SecretKey seed = quic::testing::make_seed();
    ids.push_back(quic::key_to_hex(quic::public_key_of(seed)));
    // Written after accept_on copied the options. The accept loop still sees it, because the copy
    // shares the same paired map.
    if (c.paired) b.opts.paired->write([&](PairedMap& m) { m[ids.back()] = Paired{"Old"}; });
    olds.push_back(dialler(seed));
  }
  run(io, [&]() -> asio::awaitable<void> {
    // At once: each one lingers 3 s for the other side to close.
    std::vector<kit::Task> talks;
    const std::string alpn = "skerrivale/3";
    // The dials go one after another but the talks overlap, so the lingering closes cost about 3 s
    // together instead of 12 s for the four cases.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      auto conn = co_await dial(olds[i], b.endpoint, alpn);
      CO_ASSERT(conn.ok());
      talks.push_back(kit::spawn(io.get_executor(), talk_as_older(cases[i], conn.value(), ids[i], b.id())));
    }
    // The talks run on tasks of their own, so the body has to wait for them; otherwise run could
    // return before their checks were made.
    for (auto& t : talks)
      while (!t.finished()) co_await pause(5ms);
  });
  auto noted = copy_mismatches(*b.net);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The log names a computer by the first ten digits of its id. This shorter line must be there
    // in every case; only the version behind it depends on the case.
    const std::string line = fmt::format("turning away {}, which speaks protocol 3", ids[i].substr(0, 10));
    EXPECT_TRUE(logs.contains(line)) << logs.text();
    EXPECT_EQ(logs.contains(line + " (Skerrivale 2.9.1)"), cases[i].version_shown);
    // Checked before the subscript below, which would add an empty entry for a missing id and hide
    // the cause. The mismatch is noted even when no version could be believed.
    ASSERT_TRUE(noted.count(ids[i]));
    EXPECT_EQ(noted[ids[i]].protocol, 3);
  }
}

TEST_F(IncomingTest, AnOlderGenerationThatOpensNoStreamIsDroppedWithoutTheText) {
  Computer& b = make("Bravo");
  accept_on(b);
  // The line looked for is logged at debug, so the info level used in the test above would miss
  // it.
  log::Capture logs("skerrivale_core::net=debug");
  const quic::SecretKey seed = quic::testing::make_seed();
  quic::Endpoint old = dialler(seed);
  run(io, [&]() -> asio::awaitable<void> {
    std::string alpn = "skerrivale/3";
    auto conn = co_await dial(old, b.endpoint, std::move(alpn));
    CO_ASSERT(conn.ok());
    // Resolves after about 4 s, when the wait for a stream runs out and our side closes with code
    // 0.
    auto closed = co_await conn->closed();
    EXPECT_EQ(closed.code, 0u);
    EXPECT_NE(closed.reason, "rejected");
  });
  EXPECT_TRUE(logs.contains(fmt::format("inbound session from {} ended: no stream",
                                        quic::key_to_hex(quic::public_key_of(seed)).substr(0, 10))))
      << logs.text();
  // This path returns before the hello exchange, so it reaches neither the log line nor the note
  // of a mismatch.
  EXPECT_FALSE(logs.contains("turning away"));
}

// The close a dial met: at once, or later on the connection it gave.
asio::awaitable<quic::ConnectionError> close_met(quic::ConnResult<quic::Connection> r) {
  if (!r.ok()) co_return r.error();
  co_return co_await r->closed();
}

// A stranger holds at most two places in the second stage: its third connection is busy.
TEST_F(IncomingTest, AThirdConnectionOfOneStrangerIsBusy) {
  Computer& b = make("Bravo");
  accept_on(b);
  quic::Endpoint stranger = dialler(quic::testing::make_seed());
  run(io, [&]() -> asio::awaitable<void> {
    // Keeps the first two connections open. Were their handles dropped, their places could come
    // free and the third might be admitted.
    std::vector<quic::Connection> held;
    const std::string alpn = "skerrivale/4";
    // The two admitted ones wait for a stream that never comes (4 s); the third goes at once.
    for (int i = 0; i < 2; ++i) {
      auto c = co_await dial(stranger, b.endpoint, alpn);
      CO_ASSERT(c.ok());
      held.push_back(c.value());
    }
    auto dialled = co_await dial(stranger, b.endpoint, alpn);
    // The refusal comes after the handshake, so the dialler may see it as a failed dial or as a
    // close on a connection it already has; close_met takes either.
    auto third = co_await close_met(std::move(dialled));
    EXPECT_EQ(third.code, 0u);
    EXPECT_EQ(third.reason, "busy");
    // The limit falls on the newcomer: the two already admitted stay open.
    for (auto& c : held) EXPECT_FALSE(c.close_error().has_value());
  });
}

TEST_F(IncomingTest, NamesWithoutAGenerationWeSpeakAreClosedAsUnknown) {
  Computer& b = make("Bravo");
  // An endpoint of Bravo's key that lets these names through, so the task sees them.
  quic::EndpointConfig cfg;
  cfg.secret_key = b.opts.secret_key;
  // TLS refuses a name the accepting endpoint does not offer, so these must be listed for the
  // handshake to finish and the check on the generation to run. The first is newer than ours; the
  // other two hold no number.
  cfg.alpns = {"skerrivale/9", "skerrivale/", "other"};
  cfg.ipv6 = false;
  auto wide = quic::Endpoint::bind(io.get_executor(), std::move(cfg));
  ASSERT_TRUE(wide.ok());
  extra_.push_back(*wide);
  accept_on(b, *wide);
  quic::Endpoint from = dialler(quic::testing::make_seed());
  // Each connection is closed before the next is dialled, so this one stranger stays within its
  // two places and hears "unknown protocol", not "busy".
  for (const char* name : {"skerrivale/9", "skerrivale/", "other"}) {
    SCOPED_TRACE(name);
    run(io, [&]() -> asio::awaitable<void> {
      std::string alpn = name;
      auto dialled = co_await dial(from, *wide, std::move(alpn));
      auto closed = co_await close_met(std::move(dialled));
      EXPECT_EQ(closed.code, 0u);
      EXPECT_EQ(closed.reason, "unknown protocol");
    });
  }
}

}  // namespace
}  // namespace sk::net
