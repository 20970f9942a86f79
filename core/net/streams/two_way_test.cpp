// Two-way streams from the other computer: what is left unread, tunnels handed on, and the
// answers to link-test requests (echo, download, upload) with their time rules.

#include "core/net/streams/two_way.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/base/log.h"
#include "core/kit/testing.h"
#include "core/net/sessions/framing.h"
#include "core/net/sessions/paths.h"
#include "core/net/streams/stream_test_util.h"
#include "core/net/tunnels/tunnel.h"
#include "core/probe/meter.h"
#include "core/quic/relay_testing.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;
using quic::testing::run;

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes preamble(std::uint8_t kind) {
  Bytes b = text_bytes("SKSTREAM");
  b.push_back(kind);
  return b;
}
// Named, so that no call awaited with it makes a temporary (GCC 12 mishandles those).
const Bytes kProbePreamble = preamble(3);

// The client end of the pair plays the asking computer and the server end the answering one. Both
// the helpers and the code under test use the fixture's manual clock, so time limits run out only
// when a test advances it.
class TwoWayTest : public testing::StreamPairTest {
 protected:
  // Starts the accept loop on the server end. Each test calls it before open(), or nobody would
  // read the preamble. The event receiver is dropped on return, since these tests judge by streams
  // and log lines alone.
  void serve() {
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    net = new_net_state(std::array<std::uint8_t, 32>{}, std::nullopt, std::move(tx), clock);
    asio::co_spawn(io, accept_two_way_streams(pair.server, "peer", TunnelContext{}, net), asio::detached);
  }
  SharedNet net;
  // A stream with its preamble and, when given, a request.
  asio::awaitable<quic::BiStream> open(Bytes first, std::optional<std::string_view> request = std::nullopt) {
    // The preamble and the request each travel as a frame of their own, matching the two separate
    // reads in answer_probe_streams and answer_test.
    auto s = co_await pair.client.open_bi();
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE((co_await write_stream_frame(s->send, first)).ok());
    if (request) {
      const Bytes text = text_bytes(*request);
      EXPECT_TRUE((co_await write_stream_frame(s->send, text)).ok());
    }
    co_return std::move(s.value());
  }
  // Collects tallies until a read fails. A finished stream and a reset one both end the loop, so
  // an empty result only says that no tally came; a test that cares how the stream ended must
  // check that separately.
  asio::awaitable<std::vector<probe::Tally>> tallies(quic::RecvStream& rx) {
    std::vector<probe::Tally> out;
    for (;;) {
      auto f = co_await read_stream_frame(rx, 1024, clock);
      if (!f) co_return out;
      auto t = probe::tally_from_content(std::string_view(reinterpret_cast<const char*>(f->data()), f->size()));
      EXPECT_TRUE(t.ok());
      if (t) out.push_back(*t);
    }
  }
};

TEST(ProbeLimits, LengthIsCutToTenSecondsAndRelayedBytesToEightMebibytes) {
  struct Case {
    std::uint64_t ms, max;
    bool direct;
    Duration length;
    std::uint64_t cap;
  };
  // The lengths sit on both sides of the limit: 10,001 ms is cut, 10,000 and 9,999 stay as they
  // are. The last two rows differ only in direct, which decides whether 100 MiB become 8 MiB.
  for (const Case c : {Case{60'000, 1, true, 10s, 1}, Case{10'001, 1, true, 10s, 1}, Case{10'000, 1, true, 10s, 1},
                       Case{9'999, 1, true, 9999ms, 1}, Case{1, 104'857'600, false, 1ms, 8'388'608},
                       Case{1, 104'857'600, true, 1ms, 104'857'600}}) {
    auto [length, cap] = probe_limits(c.ms, c.max, c.direct);
    EXPECT_EQ(length, c.length) << c.ms;
    EXPECT_EQ(cap, c.cap) << c.max;
  }
}

TEST_F(TwoWayTest, StreamsOfOtherKindsAreLeftUnread) {
  serve();
  struct Case {
    Bytes first;
    std::string_view line;
  };
  // Kinds 0 and 1 are known but not served on two-way streams. A 7 lies beyond the highest kind,
  // 3, and ten letters are one byte more than a preamble has.
  std::vector<Case> cases{{preamble(1), "a two-way Some(Video) stream from peer, left unread"},
                          {preamble(0), "a two-way Some(Blobs) stream from peer, left unread"},
                          {preamble(7), "a two-way None stream from peer, left unread"},
                          {Bytes(10, 'S'), "a two-way None stream from peer, left unread"}};
  for (auto& c : cases) {
    log::Capture logs("debug");
    run(io, [&]() -> asio::awaitable<void> {
      auto s = co_await open(c.first);
      // A finished stream would give an ok result without a value; the failure shows that the
      // stream was reset.
      auto r = co_await s.recv.read_chunk(100);
      EXPECT_FALSE(r.ok()) << "the stream was closed unanswered";
    });
    // No wait is needed: the line is logged before the stream is closed, so it is there once the
    // read has failed.
    EXPECT_TRUE(logs.contains(c.line)) << logs.text();
  }
}

TEST_F(TwoWayTest, EchoReturnsFramesUnchangedUntilTheAskingSideFinishes) {
  serve();
  log::Capture logs("debug");
  run(io, [&]() -> asio::awaitable<void> {
    // Blanks, a newline and a tab after the JSON must be accepted; the first case of the next test
    // puts a letter there instead.
    auto s = co_await open(kProbePreamble, "{\"part\":\"echo\"} \n\t");
    for (std::uint8_t n = 0; n < 3; ++n) {
      Bytes frame(8, n);
      CO_ASSERT((co_await write_stream_frame(s.send, frame)).ok());
      auto back = co_await read_stream_frame(s.recv, 1024, clock);
      CO_ASSERT(back.ok());
      EXPECT_EQ(*back, frame);
    }
    (void)s.send.finish();
    // An ok result without a value is the ordinary end of a stream, so the answering side used
    // finish() and not a reset.
    auto end = co_await s.recv.read_chunk(10);
    CO_ASSERT(end.ok());
    EXPECT_FALSE(end.value()) << "the answer finished its half";
  });
  EXPECT_FALSE(logs.contains("link test")) << logs.text();
}

TEST_F(TwoWayTest, BadRequestsEndTheTestWithALogLine) {
  serve();
  struct Case {
    std::string request;
    std::string_view line;
  };
  // In turn: text after the JSON, an unknown part, an upload without max_bytes, and a frame one
  // byte above kProbeFrameLimit.
  std::vector<Case> cases{{"{\"part\":\"echo\"} x", "a link test from peer ended: "},
                          {"{\"part\":\"sideways\"}", "a link test from peer ended: "},
                          {"{\"part\":\"upload\",\"ms\":5}", "a link test from peer ended: "},
                          {std::string(1025, ' '), "frame of 1025 bytes exceeds limit"}};
  for (auto& c : cases) {
    log::Capture logs("debug");
    run(io, [&]() -> asio::awaitable<void> {
      auto s = co_await open(kProbePreamble, c.request);
      auto r = co_await s.recv.read_chunk(100);
      // Either a reset or an ordinary end will do here; only data would be wrong.
      EXPECT_TRUE(!r.ok() || !r.value()) << "nothing is sent back";
      // Waits up to 500 × 2 ms, about one second of real time, for the line. The manual clock does
      // not move meanwhile.
      for (int i = 0; i < 500 && !logs.contains("link test"); ++i) co_await testing::pause_for(2ms);
    });
    EXPECT_TRUE(logs.contains(c.line)) << c.request << "\n" << logs.text();
  }
}

TEST_F(TwoWayTest, ADownloadSendsTheCapInPiecesAndFinishes) {
  serve();
  run(io, [&]() -> asio::awaitable<void> {
    // The clock stands still in this test, so the 4,000 ms never run out and the byte cap alone
    // ends the download.
    auto s = co_await open(kProbePreamble, R"({"part":"download","ms":4000,"max_bytes":100000})");
    std::size_t total = 0;
    for (;;) {
      auto r = co_await s.recv.read_chunk(1 << 20);
      CO_ASSERT(r.ok());
      // The loop leaves only on an ordinary end. A download cut off by a reset would fail the
      // check above instead of giving a short total.
      if (!r.value()) break;
      total += r.value()->size();
      EXPECT_TRUE(std::all_of(r.value()->begin(), r.value()->end(), [](std::uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(total, 100'000u);
  });
}

TEST_F(TwoWayTest, AnUploadReportsWhatArrivedAndAFinalTally) {
  serve();
  run(io, [&]() -> asio::awaitable<void> {
    auto s = co_await open(kProbePreamble, R"({"part":"upload","ms":4000,"max_bytes":1000000})");
    const Bytes piece(1000, 0);
    CO_ASSERT((co_await s.send.write_all(piece)).ok());
    // The first piece is reported as it is counted; only then does the clock move.
    auto first = co_await read_stream_frame(s.recv, 1024, clock);
    CO_ASSERT(first.ok());
    auto report =
        probe::tally_from_content(std::string_view(reinterpret_cast<const char*>(first->data()), first->size()));
    CO_ASSERT(report.ok());
    EXPECT_EQ(*report, (probe::Tally{1000, 0, false}));
    // The clock moves three times by 30 ms, but only the first two moves are followed by a piece.
    // That makes 1,000 + 2 × 1,000 = 3,000 bytes over 90 ms.
    for (int i = 0; i < 3; ++i) {
      clock.advance(30ms);
      if (i < 2) CO_ASSERT((co_await s.send.write_all(piece)).ok());
    }
    (void)s.send.finish();
    auto got = co_await tallies(s.recv);
    // The two later pieces bring no interim tally of their own, so the final one is all that is
    // left to read.
    CO_ASSERT(got.size() == 1);
    EXPECT_EQ(got[0], (probe::Tally{3000, 90, true}));
  });
}

// A stream that finishes empty counts as a completed test with nothing in it. The next test leaves
// the stream open and silent, which is a failure.
TEST_F(TwoWayTest, AnUploadThatEndsBeforeAnyByteReportsZero) {
  serve();
  run(io, [&]() -> asio::awaitable<void> {
    auto s = co_await open(kProbePreamble, R"({"part":"upload","ms":4000,"max_bytes":1000000})");
    (void)s.send.finish();
    auto got = co_await tallies(s.recv);
    EXPECT_EQ(got, (std::vector<probe::Tally>{{0, 0, true}}));
  });
}

TEST_F(TwoWayTest, AnUploadThatReceivesNothingFailsWithoutAFinalReportAndStopsTheSender) {
  serve();
  log::Capture logs("debug");
  run(io, [&]() -> asio::awaitable<void> {
    auto s = co_await open(kProbePreamble, R"({"part":"upload","ms":4000,"max_bytes":1000000})");
    // The wait for a first byte is armed once the request is read, which a busy machine does
    // late: the clock goes on 10 s at a time, a tenth of a second apart, until the end is in.
    auto ended = kit::testing::keep_clock_moving(io.get_executor(), clock, 10s, 100ms, 50);
    // The failed run resets its sending half, so the read ends without a tally having come.
    auto got = co_await tallies(s.recv);
    EXPECT_TRUE(got.empty()) << "no final report";
    // The upload stops its receiving half whatever ended it, so the asking side learns of the
    // failure on its own sending half as well.
    auto stopped = co_await s.send.stopped();
    *ended = true;
    CO_ASSERT(!stopped.ok());
    EXPECT_EQ(stopped.error().kind, quic::StreamErrorKind::Stopped) << "the receive half was stopped";
  });
  EXPECT_TRUE(logs.contains("a link test from peer ended: Nothing arrived.")) << logs.text();
}

// Over a real relay the link is not direct: however much a test asks for, each half carries
// at most 8 MiB.
class RelayedTwoWayTest : public TwoWayTest {
 protected:
  // Replaces the base SetUp without calling it, so the event channel is never made here and
  // next_of() is of no use in these tests. The relay comes first because both endpoints are given
  // its URL.
  void SetUp() override {
    relay = quic::testing::start_relay(io);
    ASSERT_TRUE(relay);
    const std::vector<std::string> urls(1, relay->url());
    a = quic::testing::relayed_endpoint(io, false, urls, quic::testing::roomy_config());
    b = quic::testing::relayed_endpoint(io, false, urls, quic::testing::roomy_config());
    pair = run(io, [&]() -> asio::awaitable<quic::testing::Pair> {
      // The dial goes to b through the relay, so both endpoints must be connected to it
      // beforehand.
      const bool up = co_await kit::testing::until(
          [&] { return quic::testing::relay_connected(a) && quic::testing::relay_connected(b); });
      EXPECT_TRUE(up);
      auto target = quic::testing::via_relay(b, relay->url());
      co_return co_await quic::testing::dial_and_accept(a, b, std::move(target));
    });
    ASSERT_TRUE(pair.client && pair.server);
  }
  // The endpoints close before the relay they use. A stopped io_context runs nothing until
  // restart(), so without it the poll would not carry out the remaining work.
  void TearDown() override {
    a.close();
    b.close();
    relay->stop();
    io.restart();
    io.poll();
  }
  std::shared_ptr<relay::Server> relay;
};

TEST_F(RelayedTwoWayTest, EachHalfOfALinkTestCarriesAtMostEightMebibytes) {
  serve();
  constexpr std::uint64_t cap = probe::kRelayedByteCap;
  run(io, [&]() -> asio::awaitable<void> {
    // Checked first because on a direct link the cap would not apply and the totals below would
    // mean nothing.
    auto link = path_of_session(pair.server);
    CO_ASSERT(link && link->direct == false);
    auto down = co_await open(kProbePreamble, R"({"part":"download","ms":10000,"max_bytes":104857600})");
    std::uint64_t total = 0;
    for (;;) {
      auto r = co_await down.recv.read_chunk(1 << 20);
      CO_ASSERT(r.ok());
      if (!r.value()) break;
      total += r.value()->size();
    }
    // An exact match, since send_zeros cuts its last piece to what is left of the cap.
    EXPECT_EQ(total, cap);

    auto up = co_await open(kProbePreamble, R"({"part":"upload","ms":10000,"max_bytes":104857600})");
    const Bytes piece(65'536, 0);
    // Offers up to one and a half times the cap, 12 MiB in 192 pieces, so the limit is surely
    // crossed. A failed write is expected once the answering side has stopped reading, and it ends
    // the loop.
    for (std::uint64_t sent = 0; sent < cap + cap / 2; sent += piece.size())
      if (!(co_await up.send.write_all(piece)).ok()) break;
    (void)up.send.finish();
    // Interim tallies may come before the final one, so only the last entry is judged.
    auto got = co_await tallies(up.recv);
    CO_ASSERT(!got.empty());
    EXPECT_TRUE(got.back().done);
    EXPECT_GE(got.back().bytes, cap);
    // The count may pass the cap, but by less than one piece of 65,536 bytes.
    EXPECT_LT(got.back().bytes, cap + piece.size());
    auto stopped = co_await up.send.stopped();
    CO_ASSERT(!stopped.ok());
    EXPECT_EQ(stopped.error().kind, quic::StreamErrorKind::Stopped) << "the rest was refused";
  });
}

}  // namespace
}  // namespace sk::net
