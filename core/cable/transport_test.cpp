/*
 * Exercises the phone cables over real loopback TCP connections, from binding and framing up to
 * two whole endpoints. The fixture owns one io_context, and the test body drives it by hand, so
 * nothing on it moves unless a test runs or polls it. A test typically plugs one end of a socket
 * pair into a net::Cables and plays the phone on the other end with raw frames. What the cables
 * deliver lands in the fixture's `got` list, while sends are checked as bytes read from the far
 * socket.
 */
#include "core/cable/transport.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "core/base/log.h"
#include "core/endpoint/bind.h"
#include "core/endpoint/incoming.h"
#include "core/net/sessions/transport.h"
#include "core/quic/test_util.h"

namespace sk::cable {
namespace {

using Socket = asio::generic::stream_protocol::socket;
using Tcp = asio::ip::tcp;

// One delivered packet. The callback is lent a span, so the bytes are copied to be checked after
// it returns.
struct Got {
  quic::CustomAddr from;
  quic::Bytes bytes;
};

class CableTest : public ::testing::Test {
 protected:
  // Belongs to the fixture, so it outlives the sockets and transports, which are locals of the
  // test bodies.
  asio::io_context io;

  // The two ends of a loopback TCP connection, as a port forwarded to a phone gives them.
  std::pair<Tcp::socket, Tcp::socket> tcp_pair() {
    // Port 0 lets the system pick a free port, so tests running side by side don't collide.
    Tcp::acceptor listener(io, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    Tcp::socket near_end(io);
    // Connecting before accepting works on one thread: the kernel completes the handshake from the
    // listener's backlog, and accept then picks it up.
    near_end.connect(listener.local_endpoint());
    Tcp::socket far_end = listener.accept();
    near_end.set_option(Tcp::no_delay(true));
    far_end.set_option(Tcp::no_delay(true));
    return {std::move(near_end), std::move(far_end)};
  }

  // Runs the context until `done` holds; false when the deadline came first.
  template <typename F>
  bool run_until(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Runs at most one handler, or waits 20 ms, before `done` is asked again. The deadline is
      // thus noticed even when no handler becomes ready.
      io.run_one_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Binds `cables` to a receiver that keeps what arrives.
  std::shared_ptr<Transport> bound(const std::shared_ptr<net::Cables>& cables) {
    auto t = std::make_shared<Transport>(cables);
    quic::CustomTransport::Receiver r;
    // Captures the fixture, so packets of every transport bound through here go into the same
    // `got`.
    r.packet = [this](const quic::CustomAddr& from, std::span<const std::uint8_t> p) {
      got.push_back({from, quic::Bytes(p.begin(), p.end())});
    };
    r.batch_done = [this] { ++batches; };
    // Handing over the fixture's context keeps the callbacks on the test's thread, which is why
    // `got` and `batches` need no lock.
    r.executor = io.get_executor();
    EXPECT_TRUE(t->bind(std::move(r)));
    return t;
  }

  // Builds the wire form by hand, so the tests don't lean on the code they check. A length of 1200
  // gives the header bytes 4 and 176, as 4 * 256 + 176 = 1200. The resize keeps those two bytes
  // and appends `len` copies of `fill`.
  static quic::Bytes frame(std::size_t len, std::uint8_t fill) {
    quic::Bytes f{static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
    f.resize(2 + len, fill);
    return f;
  }

  std::vector<Got> got;
  int batches = 0;
};

// Checks the refusal twice: on bind_cables itself, and through Transport::bind, which must pass
// the same error on.
TEST_F(CableTest, BindsOnceOnly) {
  auto cables = std::make_shared<net::Cables>();
  auto first = bind_cables(cables->inner);
  ASSERT_TRUE(first);
  EXPECT_TRUE((*first)->addrs.empty());
  EXPECT_TRUE((*first)->waiting.empty());
  auto again = bind_cables(cables->inner);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "these cables are already bound to an endpoint");

  auto other = std::make_shared<net::Cables>();
  // Held until the end of the test, so the second bind is refused while the first transport is
  // still open.
  auto t1 = bound(other);
  Transport t2(other);
  quic::CustomTransport::Receiver r;
  r.executor = io.get_executor();
  auto st = t2.bind(std::move(r));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().to_string(), "these cables are already bound to an endpoint");
}

// Needs no bound endpoint: plugging a cable in is enough to send on it.
TEST_F(CableTest, SendingChecksTheAddressAndSplitsSegmentsIntoFrames) {
  auto cables = std::make_shared<net::Cables>();
  auto [near_end, far_end] = tcp_pair();
  EXPECT_EQ(cables->plug(Socket(std::move(near_end))), 1u);
  EXPECT_TRUE(is_cable_address(cable_address(1)));
  EXPECT_EQ(cable_address(0x01020304).bytes, (quic::Bytes{1, 2, 3, 4}));
  // The bytes are those of cable 1, but the transport id is 7, so both parts of an address have to
  // match.
  EXPECT_FALSE(is_cable_address(quic::CustomAddr{{0, 0, 0, 1}, 7}));

  const quic::Bytes one(10, 1);
  struct Case {
    quic::CustomAddr to;
    const char* error;
  };
  // Three bytes, five bytes and a foreign transport id fail as addresses. Cable 2 is well formed
  // but was never plugged in, so it gets the other error.
  const Case cases[] = {
      {{{0, 0, 1}, kTransportId}, "not a cable's address"},
      {{{0, 0, 0, 0, 1}, kTransportId}, "not a cable's address"},
      {{{0, 0, 0, 1}, 7}, "not a cable's address"},
      {cable_address(2), "that cable is not plugged in"},
  };
  for (const auto& c : cases) {
    auto st = cable_send(*cables->inner, c.to, one, 0);
    ASSERT_FALSE(st) << c.error;
    EXPECT_EQ(st.error().to_string(), c.error);
  }

  quic::Bytes batch(3600);
  // Marks each segment with its own number: bytes 0 to 1199 hold 1, the next 1200 hold 2 and the
  // last 1200 hold 3. A frame cut in the wrong place or sent out of order then shows.
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = static_cast<std::uint8_t>(i / 1200 + 1);
  ASSERT_TRUE(cable_send(*cables->inner, cable_address(1), batch, 1200));
  // Three frames of a 2-byte header and 1200 bytes each, 3606 in all.
  quic::Bytes wire(3 * 1202);
  bool read = false;
  // Asynchronous because the cable's writes need this same context to run; a blocking read here
  // would keep them from happening.
  asio::async_read(far_end, asio::buffer(wire), [&](asio::error_code ec, std::size_t) { read = !ec; });
  ASSERT_TRUE(run_until([&] { return read; }));
  quic::Bytes want;
  for (std::uint8_t k = 1; k <= 3; ++k) {
    const auto f = frame(1200, k);
    want.insert(want.end(), f.begin(), f.end());
  }
  EXPECT_EQ(wire, want);
}

TEST_F(CableTest, FramesArriveFromTheirCableAndOversizedOnesAreDropped) {
  log::Capture cap;
  auto cables = std::make_shared<net::Cables>();
  auto t = bound(cables);
  auto [near_end, far_end] = tcp_pair();
  const auto id = cables->plug(Socket(std::move(near_end)));
  // 65,530 still fits the 2-byte length but is past kMaxDatagram, 65,527. The small frame behind
  // it proves that the whole oversized body is skipped and the stream stays in step.
  quic::Bytes wire = frame(65'530, 9);
  const auto small = frame(10, 4);
  wire.insert(wire.end(), small.begin(), small.end());
  const auto largest = frame(kMaxDatagram, 5);
  wire.insert(wire.end(), largest.begin(), largest.end());
  // Blocks the thread that also runs the context, so all 131,073 bytes have to fit in the socket
  // buffers.
  asio::write(far_end, asio::buffer(wire));
  ASSERT_TRUE(run_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].from, cable_address(id));
  EXPECT_EQ(got[0].bytes, quic::Bytes(10, 4));
  EXPECT_EQ(got[1].bytes.size(), kMaxDatagram);
  EXPECT_GE(batches, 1);
  EXPECT_TRUE(cap.contains(fmt::format("cable {}: dropped a frame of 65530 bytes", id)));
}

// A stream cut inside a frame pulls its cable out; a cable whose far end stops reading only
// loses what does not fit. Neither touches the other cable.
TEST_F(CableTest, ACutOrStalledCableLeavesTheOthersAlone) {
  auto cables = std::make_shared<net::Cables>();
  auto t = bound(cables);
  auto changes = cables->changes().subscribe();
  auto [cut_near, cut_far] = tcp_pair();
  auto [stall_near, stall_far] = tcp_pair();
  auto [good_near, good_far] = tcp_pair();
  const auto cut = cables->plug(Socket(std::move(cut_near)));
  const auto stalled = cables->plug(Socket(std::move(stall_near)));
  const auto good = cables->plug(Socket(std::move(good_near)));
  // Taken after the three plugs, so a higher version later can only come from a cable being pulled
  // out.
  const auto before = cables->changes().version();

  const auto partial = frame(16, 1);
  // The frame is 18 bytes long; these 10 are its header and half of its 16-byte body.
  asio::write(cut_far, asio::buffer(partial.data(), 10));
  cut_far.close();
  // The cut is noticed only while the context runs, so sending is retried until it is refused.
  ASSERT_TRUE(run_until([&] { return !cable_send(*cables->inner, cable_address(cut), quic::Bytes(4), 0); }));
  EXPECT_EQ(cable_send(*cables->inner, cable_address(cut), quic::Bytes(4), 0).error().to_string(),
            "that cable is not plugged in");
  EXPECT_GT(cables->changes().version(), before);

  // Far more than the socket and the cable's queue hold: sending never waits or fails.
  const quic::Bytes big(60'000, 7);
  // Offers about 60 MB while stall_far stays open and unread. Polling lets the cable move frames
  // into the socket until that fills, after which they pile up in its queue.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(cable_send(*cables->inner, cable_address(stalled), big, 0)) << i;
    io.poll();
  }
  const std::size_t queued = cables->inner->pipes.with([&](auto& p) { return p.at(stalled).size(); });
  EXPECT_EQ(queued, kPipeFrames) << "the stalled cable's queue is full, so the rest was dropped";

  ASSERT_TRUE(cable_send(*cables->inner, cable_address(good), quic::Bytes(5, 3), 0));
  quic::Bytes back(7);
  bool read = false;
  asio::async_read(good_far, asio::buffer(back), [&](asio::error_code ec, std::size_t) { read = !ec; });
  const auto in = frame(3, 8);
  asio::write(good_far, asio::buffer(in));
  // Waits for both directions. The cut cable never completed a frame and the stalled one's far end
  // sent nothing, so the first packet in `got` is the good cable's.
  ASSERT_TRUE(run_until([&] { return read && !got.empty(); }));
  EXPECT_EQ(back, frame(5, 3));
  EXPECT_EQ(got.back().from, cable_address(good));
  EXPECT_EQ(got.back().bytes, quic::Bytes(3, 8));
}

TEST_F(CableTest, TheDebugFormNamesEveryFieldInOrder) {
  auto cables = std::make_shared<net::Cables>();
  const std::string text = debug_text(*cables);
  ASSERT_EQ(text.rfind("Cables { inner: Inner { key: ", 0), 0u) << text;
  std::size_t at = 0;
  // Each search starts where the last field was found, so a field printed out of order is missed.
  // `next` is 1 because no cable has been plugged in.
  for (const char* field : {"key: ", "next: 1, ", "pipes: ", "peers: ", "recv_tx: ", "recv_rx: ", "changes: "}) {
    const auto found = text.find(field, at);
    ASSERT_NE(found, std::string::npos) << field << " in " << text;
    at = found;
  }
  EXPECT_NE(debug_text(*cables, true).find("\n"), std::string::npos);
}

// Two endpoints that share no network, only the two ends of one loopback TCP connection.
TEST_F(CableTest, TwoEndpointsJoinedOnlyByACableConnectAndCarryBulk) {
  auto endpoint = [&](std::shared_ptr<net::Cables> cables) {
    auto opts = net::make_endpoint_options(quic::testing::make_seed(), DeviceInfo{});
    opts.cable_transport = std::move(cables);
    auto config = net::endpoint_config(opts);
    EXPECT_EQ(config.custom.size(), 1u);
    // With UDP off, the cable is the only way the two can reach each other, so a connection proves
    // that it carried the handshake.
    config.direct = false;  // no UDP at all
    auto ep = quic::Endpoint::bind(io.get_executor(), std::move(config));
    EXPECT_TRUE(ep);
    return *ep;
  };
  auto ca = std::make_shared<net::Cables>(), cb = std::make_shared<net::Cables>();
  auto a = endpoint(ca), b = endpoint(cb);
  auto [near_end, far_end] = tcp_pair();
  ASSERT_EQ(ca->plug(Socket(std::move(near_end))), 1u);
  // Each net::Cables numbers its own cables, so the one connection is cable 1 on both sides.
  ASSERT_EQ(cb->plug(Socket(std::move(far_end))), 1u);

  constexpr std::size_t kSize = 16 << 20;
  quic::Bytes data(kSize);
  // The product repeats every 256 bytes, and the shifted part changes the pattern every 4096: byte
  // 0 is 0 and byte 4096 is 1. A swapped neighbouring block therefore can't pass as intact.
  for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 12));
  quic::testing::run(io, [&]() -> asio::awaitable<void> {
    quic::DialTarget t;
    t.key = b.public_key();
    t.custom.push_back(cable_address(1));
    const auto alpns = net::alpn_for_generation();
    auto client = co_await a.dial(t, alpns, std::chrono::seconds(10));
    CO_ASSERT(client.ok());
    auto in = co_await b.accept();
    CO_ASSERT(in);
    const auto remote = in->remote();
    const auto* custom = std::get_if<quic::CustomAddr>(&remote);
    CO_ASSERT(custom);
    // The server sees the client under its own number for the cable.
    EXPECT_EQ(*custom, (quic::CustomAddr{{0, 0, 0, 1}, 0x534B434C}));
    EXPECT_EQ(net::source_of(remote).to_string(), "the cable");
    EXPECT_EQ(net::HandshakeSource::of(endpoint::unmap_source_addr(remote)).to_string(), "the cable");
    auto server = co_await in->finish(std::chrono::seconds(10));
    CO_ASSERT(server.ok());
    EXPECT_EQ(client->paths().at(0).kind, quic::PathInfo::Kind::Custom);

    auto s = co_await client->open_bi();
    CO_ASSERT(s);
    bool written = false;
    // Writes in a coroutine of its own, since 16 MiB may be more than the stream takes before
    // someone reads, and the reader is the code below.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto w = co_await s->send.write_all(data);
          EXPECT_TRUE(w);
          (void)s->send.finish();
          written = true;
        },
        asio::detached);
    auto incoming = co_await server->accept_bi();
    CO_ASSERT(incoming);
    quic::Bytes got_back(kSize);
    auto r = co_await incoming->recv.read_exact(got_back);
    CO_ASSERT(r);
    EXPECT_TRUE(got_back == data) << "16 MiB arrive intact";
    asio::steady_timer tick(io);
    // The writer refers to `data`, `s` and `written` in this frame, so the frame must stay until
    // it is done. Waiting on the timer gives the context turns to finish it.
    while (!written) {
      tick.expires_after(std::chrono::milliseconds(5));
      co_await tick.async_wait(asio::use_awaitable);
    }
  });
}

}  // namespace
}  // namespace sk::cable
