// The shared link-test pieces: the measured receive on a real stream with a manual
// clock, the progress record, rates, round-trip statistics and the summary line.

#include "core/probe/meter.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "core/net/streams/stream_test_util.h"

namespace sk::probe {
namespace {

using namespace std::chrono_literals;
using quic::testing::run;

using net::testing::pause_for;

TEST(Tally, WrittenCompactlyReadInAnyOrderOrAsAnArray) {
  EXPECT_EQ(encode_tally(Tally{1000, 250, false}), R"({"bytes":1000,"ms":250,"done":false})");
  struct Case {
    std::string_view text;
    std::optional<Tally> want;
  };
  for (const Case& c : {Case{R"({"done":true,"ms":4,"bytes":9,"extra":[1]})", Tally{9, 4, true}},
                        Case{"[9,4,true]", Tally{9, 4, true}}, Case{R"({"bytes":9,"ms":4})", std::nullopt},
                        Case{R"({"bytes":9,"bytes":9,"ms":4,"done":true})", std::nullopt},
                        Case{R"({"bytes":-1,"ms":4,"done":true})", std::nullopt}}) {
    auto r = tally_from_content(c.text);
    EXPECT_EQ(r.ok(), c.want.has_value()) << c.text;
    if (r.ok() && c.want) {
      EXPECT_EQ(*r, *c.want) << c.text;
    }
  }
}

TEST(RateOfSamples, LeavesOutTheFirstQuarter) {
  struct Case {
    std::vector<Sample> samples;
    double bps;
    std::uint64_t bytes, ms;
  };
  const std::vector<Case> cases = {
      {{{250, 1'000'000}, {500, 2'000'000}, {1000, 4'000'000}, {4000, 16'000'000}}, 32'000'000.0, 16'000'000, 4000},
      {{{300, 500'000}}, 500'000.0 * 8000 / 300, 500'000, 300},
      {{{0, 65'536}, {250, 1'000'000}, {4000, 9'000'000}}, 8'000'000.0 * 8000 / 3750, 9'000'000, 4000},
      {{}, 0.0, 0, 0},
      {{{0, 10}}, 0.0, 10, 0},
  };
  for (const auto& c : cases) {
    auto r = rate_of_samples(c.samples);
    EXPECT_DOUBLE_EQ(r.bits_per_sec, c.bps);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.ms, c.ms);
  }
}

TEST(RoundTripStats, MedianJitterInTimingOrder) {
  EXPECT_FALSE(round_trip_stats({}));
  const std::vector<Duration> three = {12ms, 10ms, 20ms};
  auto l = round_trip_stats(three);
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, (ui::Latency{10, 12, 20, 6, 3}));
  const std::vector<Duration> one = {std::chrono::microseconds(1500)};
  EXPECT_EQ(*round_trip_stats(one), (ui::Latency{1.5, 1.5, 1.5, 0, 1}));
  const std::vector<Duration> four = {4ms, 1ms, 3ms, 2ms};
  EXPECT_DOUBLE_EQ(round_trip_stats(four)->median_ms, 2.5);
}

TEST(SummaryText, PresentPiecesInOrder) {
  EXPECT_EQ(rate_text(999'999), "1000 kbit/s");
  EXPECT_EQ(rate_text(1'000'000), "1.0 Mbit/s");
  EXPECT_EQ(rate_text(48'000'000), "48 Mbit/s");
  EXPECT_EQ(rate_text(2'500'000'000.0), "2.5 Gbit/s");
  ui::LinkTest t;
  EXPECT_EQ(summary_text(t), "");
  t.latency = ui::Latency{10, 12.34, 20, 0.76, 20};
  t.download = ui::Rate{93'000'000, 1, 1};
  t.upload = ui::Rate{41'000'000, 1, 1};
  t.loss = 0.0002;
  EXPECT_EQ(summary_text(t), "rtt 12.3 ms (jitter 0.8), down 93 Mbit/s, up 41 Mbit/s, loss 0.02%");
  ui::LinkTest failed;
  failed.error = "It is not connected.";
  EXPECT_EQ(summary_text(failed), "failed: It is not connected.");
}

class ReceiveStepTest : public net::testing::StreamPairTest {
 protected:
  // A stream from the client, with its first `first` bytes already sent.
  asio::awaitable<std::pair<quic::SendStream, quic::RecvStream>> open(std::size_t first) {
    auto s = co_await pair.client.open_uni();
    Bytes head(first, 1);
    (void)co_await s->write_all(head);
    auto r = co_await pair.server.accept_uni();
    co_return std::make_pair(std::move(s.value()), std::move(r.value()));
  }
  using Bytes = quic::Bytes;
};

TEST_F(ReceiveStepTest, SamplesAreSpacedAndTheEndClosesThem) {
  run(io, [&]() -> asio::awaitable<void> {
    auto [tx, rx] = co_await open(100);
    ReceiveMeter m(4s, 1'000'000, clock);
    auto step = co_await receive_step(m, rx, clock);
    CO_ASSERT(step.ok());
    EXPECT_EQ(*step, Step::Sampled) << "the first piece always takes a sample";
    for (auto [wait, want] : {std::pair{100ms, Step::Counted}, std::pair{200ms, Step::Sampled}}) {
      clock.advance(wait);
      Bytes more(100, 2);
      CO_ASSERT((co_await tx.write_all(more)).ok());
      step = co_await receive_step(m, rx, clock);
      CO_ASSERT(step.ok());
      EXPECT_EQ(*step, want);
    }
    EXPECT_EQ(m.samples, (std::vector<Sample>{{0, 100}, {300, 300}}));
    (void)tx.finish();
    step = co_await receive_step(m, rx, clock);
    CO_ASSERT(step.ok());
    EXPECT_EQ(*step, Step::Finished);
    EXPECT_EQ(final_sample(m, clock).size(), 2u) << "the same pair is not repeated";
    clock.advance(50ms);
    EXPECT_EQ(final_sample(m, clock).back(), (Sample{350, 300}));
  });
}

TEST_F(ReceiveStepTest, LimitsAndTimeRulesEndTheMeasurement) {
  run(io, [&]() -> asio::awaitable<void> {
    {
      auto [tx, rx] = co_await open(600);
      ReceiveMeter m(4s, 500, clock);
      auto step = co_await receive_step(m, rx, clock);
      EXPECT_EQ(*step, Step::Finished) << "the limit is reached";
      EXPECT_TRUE(m.samples.empty());
      EXPECT_EQ(m.bytes, 600u);
    }
    {
      auto [tx, rx] = co_await open(10);
      ReceiveMeter m(0s, 1000, clock);
      EXPECT_EQ(*co_await receive_step(m, rx, clock), Step::Sampled);
      EXPECT_EQ(*co_await receive_step(m, rx, clock), Step::Finished) << "a test length of 0 is over at once";
    }
    {
      auto [tx, rx] = co_await open(10);
      Bytes opening(10);
      CO_ASSERT((co_await rx.read_exact(opening)).ok());  // the meter starts after these
      ReceiveMeter m(4s, 1000, clock);
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await pause_for(50ms);
        clock.advance(10s);
      }, asio::detached);
      auto step = co_await receive_step(m, rx, clock);
      CO_ASSERT(!step.ok());
      EXPECT_EQ(step.error().to_string(), "Nothing arrived.");
    }
    {
      auto [tx, rx] = co_await open(10);
      ReceiveMeter m(4s, 1000, clock);
      EXPECT_EQ(*co_await receive_step(m, rx, clock), Step::Sampled);
      tx.reset(5);
      EXPECT_EQ(*co_await receive_step(m, rx, clock), Step::Finished) << "a failed read after bytes only ends it";
    }
  });
}

}  // namespace
}  // namespace sk::probe
