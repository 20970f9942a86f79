// The measuring side against the real answer on loopback, and against answers that
// break the exchange; the entry's record and log line; failure sentences.

#include "core/probe/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>

#include "core/base/log.h"
#include "core/kit/gate.h"
#include "core/net/sessions/framing.h"
#include "core/net/state.h"
#include "core/net/tunnels/tunnel.h"
#include "core/net/streams/two_way.h"
#include "core/probe/meter.h"
#include "core/net/streams/stream_test_util.h"
#include "core/quic/lossy.h"
#include "core/quic/wrapped_testing.h"

namespace sk::probe {
namespace {

using namespace std::chrono_literals;
using quic::testing::run;

using net::testing::pause_for;

// The answering side's net state.
net::SharedNet answering_net(Clock& clock = system_clock()) {
  auto [tx, rx] = kit::Channel<net::NetEvent>::unbounded();
  return net::new_net_state(std::array<std::uint8_t, 32>{}, std::nullopt, std::move(tx), clock);
}

class RunnerTest : public net::testing::StreamPairTest {
 protected:
  void answer() {
    asio::co_spawn(io, net::accept_two_way_streams(pair.server, "asker", net::TunnelContext{}, answering_net()),
                   asio::detached);
  }
  // Serves each stream with `f` after reading its preamble and request.
  template <typename F>
  void answer_with(F f) {
    asio::co_spawn(io, [this, f]() -> asio::awaitable<void> {
      for (;;) {
        auto s = co_await pair.server.accept_bi();
        if (!s) co_return;
        (void)co_await net::read_stream_frame(s->recv, 4096);
        auto request = co_await net::read_stream_frame(s->recv, 1024);
        if (!request) co_return;
        std::string text(request->begin(), request->end());
        co_await f(std::move(s.value()), std::move(text));
      }
    }, asio::detached);
  }
  template <typename F>
  void expect_latency_failure(F serve, std::string_view error) {
    answer_with(serve);
    ui::LinkTest rec;
    int published = 0;
    run(io, [&]() -> asio::awaitable<void> {
      Publish publish = [&](const ui::LinkTest&) { ++published; };
      auto r = co_await run_link_test(pair.client, quick(), rec, std::move(publish), system_clock());
      CO_ASSERT(!r.ok());
      EXPECT_EQ(r.error().to_string(), error);
    });
    EXPECT_EQ(published, 0) << "no later phase started";
    EXPECT_FALSE(rec.latency);
  }
  LinkTestConfig quick() {
    LinkTestConfig c;
    c.gap = 1ms;
    c.phase = 300ms;
    return c;
  }
};

TEST_F(RunnerTest, AllThreePhasesMeasureTheLink) {
  answer();
  ui::LinkTest rec;
  rec.direct = true;  // no byte cap: each throughput phase runs for its time
  std::vector<ui::LinkTest> published;
  run(io, [&]() -> asio::awaitable<void> {
    Publish publish = [&](const ui::LinkTest& t) { published.push_back(t); };
    auto r = co_await run_link_test(pair.client, quick(), rec, std::move(publish), system_clock());
    CO_ASSERT(r.ok());
  });
  ASSERT_TRUE(rec.latency);
  EXPECT_EQ(rec.latency->samples, 20u);
  EXPECT_LE(rec.latency->min_ms, rec.latency->median_ms);
  ASSERT_TRUE(rec.download && rec.upload);
  EXPECT_GT(rec.download->bytes, 0u);
  EXPECT_GT(rec.download->bits_per_sec, 0.0);
  EXPECT_GT(rec.upload->bytes, 0u);
  EXPECT_GE(rec.download->ms, 250u);
  EXPECT_GE(rec.upload->ms, 250u);
  EXPECT_EQ(rec.stage, ui::LinkTestStage::upload) << "the final stage is the caller's";
  EXPECT_EQ(rec.direct, true);
  EXPECT_EQ(rec.via, fmt::format("127.0.0.1:{}", quic::testing::loopback_of(b).port()));
  ASSERT_GE(published.size(), 3u);
  EXPECT_EQ(published[1].stage, ui::LinkTestStage::download);
}

// Counts the datagrams sent through it.
class CountingTransport final : public quic::testing::WrappedTransport {
 public:
  using WrappedTransport::WrappedTransport;
  void send(const quic::Addr& local, const quic::Addr& to, std::span<const std::uint8_t> data,
            std::size_t segment) override {
    datagrams += segment ? (data.size() + segment - 1) / segment : 1;
    inner_->send(local, to, data, segment);
  }
  std::uint64_t datagrams = 0;
};

// Moves `clock` a millisecond for each datagram `sent` counts, so that a timed phase spans as many
// datagrams however slowly a loaded machine sends them; after 20 ms without one it moves with real
// time too, so that a wait with nothing in flight still ends. Runs until `over`.
asio::awaitable<void> pace_by_datagrams(ManualClock& clock, const CountingTransport& sent, const bool& over) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  std::uint64_t seen = sent.datagrams;
  int quiet = 0;
  while (!over) {
    tick.expires_after(1ms);
    co_await tick.async_wait(asio::use_awaitable);
    if (sent.datagrams != seen) {
      clock.advance(std::chrono::milliseconds(sent.datagrams - seen));
      seen = sent.datagrams;
      quiet = 0;
    } else if (++quiet >= 20) {
      clock.advance(1ms);
    }
  }
}

TEST(LossyLinkTest, LossIsMeasuredWhileUploading) {
  // Both sides time the phases by the asking side's datagrams: each phase is about two thousand of
  // them, enough for a steady loss figure, rather than what real time lets through. The clock
  // outlives the context, whose unfinished tasks still wait on it when they go.
  ManualClock clock;
  asio::io_context io;
  auto udp = [&] {
    auto t = quic::bind_udp(io.get_executor(), 0, true, false);
    EXPECT_TRUE(t.ok());
    return std::move(t).value();
  };
  auto sent_a = std::make_shared<CountingTransport>(std::make_shared<quic::testing::LossyTransport>(udp(), 0.05, 1));
  auto lossy_b = std::make_shared<quic::testing::LossyTransport>(udp(), 0.05, 2);
  auto a = quic::testing::make_endpoint(io, quic::testing::roomy_config(), sent_a);
  auto b = quic::testing::make_endpoint(io, quic::testing::roomy_config(), lossy_b);
  auto pair = run(io, quic::testing::connect(a, b));
  asio::co_spawn(io, net::accept_two_way_streams(pair.server, "asker", net::TunnelContext{}, answering_net(clock)),
                 asio::detached);
  bool over = false, paced = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    co_await pace_by_datagrams(clock, *sent_a, over);
    paced = true;
  }, asio::detached);
  ui::LinkTest rec;
  rec.direct = true;
  LinkTestConfig config;
  config.gap = 1ms;
  config.phase = 2000ms;
  run(io, [&]() -> asio::awaitable<void> {
    Publish ignore = [](const ui::LinkTest&) {};
    auto r = co_await run_link_test(pair.client, config, rec, std::move(ignore), clock);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    over = true;
  });
  while (!paced) io.run_one();
  ASSERT_TRUE(rec.loss) << "over a hundred datagrams were sent";
  EXPECT_GT(*rec.loss, 0.02);
  EXPECT_LT(*rec.loss, 0.12);
}

TEST_F(RunnerTest, AComputerThatLeavesTestStreamsUnreadDidNotTakePart) {
  expect_latency_failure([](quic::BiStream s, std::string) -> asio::awaitable<void> {
    s.recv.stop(0);
    s.send.reset(0);
    co_return;
  }, "It did not take part in the test. It may need a newer version of Skerrivale.");
}

TEST_F(RunnerTest, AnEchoOfAnotherLengthIsSomethingElse) {
  expect_latency_failure([](quic::BiStream s, std::string) -> asio::awaitable<void> {
    auto f = co_await net::read_stream_frame(s.recv, 1024);
    if (!f) co_return;
    f->push_back(0);  // nine bytes
    (void)co_await net::write_stream_frame(s.send, *f);
    co_await pause_for(200ms);
  }, "It answered with something else.");
}

// An answer that ends inside an echo frame: on the first round trip it did not take part; later
// the run fails as a frame reader would say it.
TEST_F(RunnerTest, AnEchoThatEndsInsideItsFrame) {
  struct Case {
    int whole_echoes;  // answered before the cut one
    std::string_view error;
  } cases[] = {
      {0, "It did not take part in the test. It may need a newer version of Skerrivale."},
      {2, "stream ended 5 bytes short of a frame"},
  };
  std::size_t streams = 0;
  answer_with([&](quic::BiStream s, std::string) -> asio::awaitable<void> {
    const int n = cases[std::min(streams++, std::size(cases) - 1)].whole_echoes;
    for (int i = 0;; ++i) {
      auto f = co_await net::read_stream_frame(s.recv, 1024);
      if (!f) co_return;
      if (i == n) break;
      (void)co_await net::write_stream_frame(s.send, *f);
    }
    const std::array<std::uint8_t, 7> cut{0, 0, 0, 8, 1, 2, 3};
    (void)co_await s.send.write_all(cut);
    (void)s.send.finish();
    co_await pause_for(200ms);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.whole_echoes);
    ui::LinkTest rec;
    run(io, [&]() -> asio::awaitable<void> {
      Publish ignore = [](const ui::LinkTest&) {};
      auto r = co_await run_link_test(pair.client, quick(), rec, std::move(ignore), system_clock());
      CO_ASSERT(!r.ok());
      EXPECT_EQ(r.error().to_string(), c.error);
    });
    EXPECT_FALSE(rec.latency);
  }
}

TEST_F(RunnerTest, WithoutADirectPathTheThroughputRequestsAreCapped) {
  std::vector<std::string> requests;
  answer_with([&](quic::BiStream s, std::string request) -> asio::awaitable<void> {
    requests.push_back(request);
    if (request == R"({"part":"echo"})") {
      for (;;) {
        auto f = co_await net::read_stream_frame(s.recv, 1024);
        if (!f || !(co_await net::write_stream_frame(s.send, *f))) break;
      }
    } else if (request.find("upload") != std::string::npos) {
      const std::string done = encode_tally(Tally{0, 0, true});
      (void)co_await net::write_stream_frame(s.send, std::span<const std::uint8_t>(
                                                         reinterpret_cast<const std::uint8_t*>(done.data()), done.size()));
    }
    (void)s.send.finish();
  });
  ui::LinkTest rec;
  rec.direct = false;
  run(io, [&]() -> asio::awaitable<void> {
    Publish ignore = [](const ui::LinkTest&) {};
    auto r = co_await run_link_test(pair.client, quick(), rec, std::move(ignore), system_clock());
    EXPECT_TRUE(r.ok()) << r.error().to_string();
  });
  EXPECT_EQ(requests, (std::vector<std::string>{R"({"part":"echo"})",
                                                R"({"part":"download","ms":300,"max_bytes":8388608})",
                                                R"({"part":"upload","ms":300,"max_bytes":8388608})"}));
  ASSERT_TRUE(rec.download);
  EXPECT_EQ(*rec.download, (ui::Rate{0, 0, 0})) << "a download that ends at once measures nothing";
}

// Asked for from elsewhere (the runtime's executor while the computer was not yet connected), the
// whole test still runs on the connection's own executor, where its paths and figures change.
TEST_F(RunnerTest, ATestStartedOffItsConnectionsExecutorRunsOnIt) {
  answer();
  auto net = answering_net();
  auto [out_tx, out_rx] = kit::Channel<protocol::Message>::bounded(8);
  auto [blob_tx, blob_rx] = kit::Channel<net::BulkChunk>::bounded(8);
  auto [video_tx, video_rx] = kit::Channel<net::VideoItem>::bounded(8);
  auto [end_tx, end_rx] = kit::Watch<bool>::make(false);
  const auto reg = net::register_session(*net, "b", std::move(out_tx), std::move(blob_tx), std::move(video_tx),
                                         pair.client, std::move(end_tx), true, std::nullopt, false);
  ASSERT_TRUE(reg.registered);
  std::atomic<int> published{0}, off_executor{0};
  std::optional<ui::LinkTest> last;
  std::mutex last_mu;
  LinkTestHost host{[&](const std::string&, const ui::LinkTest& t) {
                      if (!kit::ContextCheck(pair.client.executor()).inside()) ++off_executor;
                      std::lock_guard lock(last_mu);
                      last = t;
                      ++published;
                    },
                    [](const std::string&) { return std::string("Bravo"); }};
  asio::io_context elsewhere;
  std::atomic<bool> done{false};
  asio::co_spawn(elsewhere, link_test(host, "b", net, system_clock(), quick()),
                 [&](std::exception_ptr) { done = true; });
  std::thread other([&] { elsewhere.run(); });
  run(io, [&]() -> asio::awaitable<void> {
    while (!done) co_await pause_for(5ms);
  });
  other.join();
  EXPECT_GT(published.load(), 1);
  EXPECT_EQ(off_executor.load(), 0);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->stage, ui::LinkTestStage::done) << last->error.value_or("");
  EXPECT_TRUE(net::unregister_session(*net, "b", reg.serial));
}

TEST(FailureSentence, CapitalisedWithAFullStop) {
  struct Case {
    Error e;
    std::string_view want;
  };
  for (const Case& c : {Case{Error("connection lost"), "Connection lost."},
                        Case{Error(fmt::format("frame of {} bytes exceeds limit", 2000)),
                             "Frame of 2000 bytes exceeds limit."},
                        Case{Error("is it there?"), "Is it there?"}, Case{Error(""), "It stopped part-way."},
                        Case{Error("Nothing arrived."), "Nothing arrived."},
                        Case{Error("ßig", Error("the cause")), "SSig."}, Case{Error("done!"), "Done!"}}) {
    EXPECT_EQ(failure_sentence(c.e), c.want);
  }
}

TEST(LinkTestEntry, AComputerNotConnectedFailsAtOnce) {
  log::Capture logs("info");
  ManualClock clock;
  auto [tx, rx] = kit::Channel<net::NetEvent>::unbounded();
  auto net = net::new_net_state(std::array<std::uint8_t, 32>{}, std::nullopt, tx, clock);
  std::vector<std::pair<std::string, ui::LinkTest>> published;
  LinkTestHost host{[&](const std::string& id, const ui::LinkTest& t) { published.emplace_back(id, t); },
                    [](const std::string&) { return std::string("Bravo"); }};
  asio::io_context io;
  run(io, [&]() -> asio::awaitable<void> {
    std::string id = "b";
    co_await link_test(host, std::move(id), net, clock);
  });
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].first, "b");
  ui::LinkTest want;
  want.stage = ui::LinkTestStage::failed;
  want.started_ms = clock.system_ms();
  want.error = "It is not connected.";
  EXPECT_EQ(published[0].second, want);
  EXPECT_TRUE(logs.contains("link test to Bravo: failed: It is not connected.")) << logs.text();
}

}  // namespace
}  // namespace sk::probe
