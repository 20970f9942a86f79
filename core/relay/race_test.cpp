#include <gtest/gtest.h>

#include <optional>

#include "core/kit/testing.h"
#include "core/relay/race.h"

namespace sk::relay {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

tcp::endpoint at(const char* address) { return tcp::endpoint(asio::ip::make_address(address), 443); }

TEST(RelayRace, FamiliesTakeTurnsFromTheFirstAddresssFamilyOn) {
  struct Case {
    std::vector<const char*> given, want;
  } cases[] = {
      {{"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"}, {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
      {{"192.0.2.1", "192.0.2.2", "192.0.2.3", "2001:db8::1"}, {"192.0.2.1", "2001:db8::1", "192.0.2.2", "192.0.2.3"}},
      {{"192.0.2.1", "2001:db8::1", "2001:db8::2"}, {"192.0.2.1", "2001:db8::1", "2001:db8::2"}},
      {{"192.0.2.2", "192.0.2.1"}, {"192.0.2.2", "192.0.2.1"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<tcp::endpoint> given, want;
    for (auto* a : c.given) given.push_back(at(a));
    for (auto* a : c.want) want.push_back(at(a));
    EXPECT_EQ(interleave_families(given), want) << addresses_text(given);
  }
}

// Connections that end only when the test says, at the manual clock's time.
struct StandIn final : Connector {
  asio::io_context& io;
  ManualClock& clock;
  struct Opened {
    tcp::endpoint to;
    Instant when;
    Done done;
    bool closed = false;
  };
  std::vector<Opened> opened;
  StandIn(asio::io_context& io, ManualClock& clock) : io(io), clock(clock) {}
  void open(std::size_t id, const tcp::endpoint& to, Done done) override {
    EXPECT_EQ(id, opened.size());
    opened.push_back({to, clock.now(), std::move(done)});
  }
  void close(std::size_t id) override { opened.at(id).closed = true; }
  void end(std::size_t id, asio::error_code ec = {}) {
    ASSERT_FALSE(opened.at(id).closed);
    opened[id].done(ec, tcp::socket(io));
  }
  std::vector<Duration> starts(Instant from) const {
    std::vector<Duration> out;
    for (const auto& o : opened) out.push_back(o.when - from);
    return out;
  }
};

struct RelayRaceRun : ::testing::Test {
  ManualClock clock;
  kit::testing::Loop loop;
  StandIn net{loop.io, clock};
  Instant t0 = clock.now();
  std::shared_ptr<Race> race;
  std::optional<Result<Won>> outcome;

  void start(std::vector<const char*> addresses) {
    std::vector<tcp::endpoint> order;
    for (auto* a : addresses) order.push_back(at(a));
    race = Race::make(clock, net, order);
    loop.go([](std::shared_ptr<Race> r, std::optional<Result<Won>>& out) -> asio::awaitable<void> {
      auto got = co_await r->run();
      out.emplace(std::move(got));
    }(race, outcome));
  }
  void step(Duration d) {
    clock.advance(d);
    loop.settle();
  }
};

TEST_F(RelayRaceRun, EachNextAddressStartsAQuarterSecondAfterTheLastAndTheFirstMadeWins) {
  start({"2001:db8::1", "192.0.2.1", "2001:db8::2"});
  EXPECT_EQ(net.starts(t0), (std::vector<Duration>{0ms}));
  step(249ms);
  EXPECT_EQ(net.opened.size(), 1u);
  step(1ms);
  EXPECT_EQ(net.starts(t0), (std::vector<Duration>{0ms, 250ms}));
  step(250ms);
  EXPECT_EQ(net.starts(t0), (std::vector<Duration>{0ms, 250ms, 500ms}));
  EXPECT_FALSE(outcome);
  net.end(1);
  loop.settle();
  ASSERT_TRUE(outcome && *outcome) << (outcome ? (*outcome).error().to_string() : "still racing");
  EXPECT_EQ((**outcome).at, at("192.0.2.1"));
  EXPECT_TRUE(net.opened[0].closed);
  EXPECT_FALSE(net.opened[1].closed);  // handed over
  EXPECT_TRUE(net.opened[2].closed);
  EXPECT_EQ(race->tried(), (std::vector<tcp::endpoint>{at("2001:db8::1"), at("192.0.2.1"), at("2001:db8::2")}));
}

TEST_F(RelayRaceRun, ConnectedFirstStartsNoOther) {
  start({"192.0.2.1", "192.0.2.2"});
  net.end(0);
  loop.settle();
  ASSERT_TRUE(outcome && *outcome);
  step(1s);
  EXPECT_EQ(net.opened.size(), 1u);
}

TEST_F(RelayRaceRun, AFailureStartsTheNextAtOnceAndTheLastFailureEndsTheRace) {
  start({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
  step(10ms);
  net.end(0, asio::error::connection_refused);
  loop.settle();
  EXPECT_EQ(net.starts(t0), (std::vector<Duration>{0ms, 10ms}));
  // One under way: the next waits its quarter second.
  step(249ms);
  EXPECT_EQ(net.opened.size(), 2u);
  step(1ms);
  EXPECT_EQ(net.opened.size(), 3u);
  net.end(2, asio::error::connection_refused);
  loop.settle();
  EXPECT_FALSE(outcome);
  net.end(1, asio::error::host_unreachable);
  loop.settle();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().to_string(), asio::error_code(asio::error::host_unreachable).message());
}

TEST_F(RelayRaceRun, StopClosesEveryConnectionUnderWayAndStartsNoMore) {
  start({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
  step(250ms);
  race->stop();
  loop.settle();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(*outcome);
  EXPECT_TRUE(net.opened[0].closed && net.opened[1].closed);
  step(1s);
  EXPECT_EQ(net.opened.size(), 2u);
}

}  // namespace
}  // namespace sk::relay
