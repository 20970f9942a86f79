// The task group runs LAN discovery, so each test process moves into a network namespace of its
// own with only loopback up.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/base/log.h"
#include "core/endpoint/tasks.h"
#include "core/net/trust/trust.h"
#include "core/discovery/testing.h"
#include "core/kit/kit.h"
#include "core/quic/test_util.h"

namespace sk::net {
namespace {

using namespace std::chrono_literals;

using discovery::testing::enter_private_network;

TEST(RelayView, FirstConnectedElseFirst) {
  using S = quic::RelayStatus::State;
  auto r = [](const char* url, S s) { return quic::RelayStatus{s, url, ""}; };
  struct Case {
    std::vector<quic::RelayStatus> relays;
    std::optional<std::string> url, home;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{r("https://a/", S::Connecting), r("https://b/", S::Disconnected)}, "https://a/", std::nullopt},
      {{r("https://a/", S::Connecting), r("https://b/", S::Connected), r("https://c/", S::Connected)}, "https://b/",
       "https://b/"},
  };
  for (const Case& c : cases) {
    RelayView v = view_of_relays(c.relays);
    EXPECT_EQ(v.url, c.url);
    EXPECT_EQ(v.home, c.home);
    EXPECT_EQ(v.connected, c.home.has_value());
  }
}

// The relay step-down, checked once a second as the throttle watch does, with the relays'
// rate-limit count handed in: each case lists when the count grew and to what.
TEST(RelayStepDown, SignalsStartAndExtendOneMinuteOfRelayedScreensOnly) {
  constexpr std::string_view kWarning =
      "a relay says it is throttling this computer; screens through relays step down and stay down for a minute";
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::uint64_t>> counts;  // from this second on, the count is this
    std::size_t warnings;
    std::vector<std::pair<int, int>> down;  // relayed streams stepped down in [first, second)
  } cases[] = {
      {"no signal", {}, 0, {}},
      {"one signal", {{10, 1}}, 1, {{10, 70}}},
      {"signals at 0, 30 and 50 s", {{0, 1}, {30, 2}, {50, 3}}, 1, {{0, 110}}},
      {"a signal 61 s after the previous", {{0, 1}, {61, 2}}, 2, {{0, 60}, {61, 121}}},
      {"several events between two checks", {{10, 7}}, 1, {{10, 70}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
    auto net = new_net_state(quic::testing::make_seed(), std::nullopt, std::move(tx), clock);
    log::Capture logs("skerrivale_core::net=warn");
    std::uint64_t count = 0;
    std::size_t started = 0;
    for (int t = 0; t <= 180; ++t) {
      for (const auto& [at, n] : c.counts)
        if (at == t) count = n;
      if (relay_throttled(count, *net)) ++started;
      bool down = false;
      for (const auto& [from, until] : c.down) down = down || (t >= from && t < until);
      EXPECT_EQ(video::relay_step_down_active(*net, true), down) << "at " << t << " s";
      EXPECT_FALSE(video::relay_step_down_active(*net, false)) << "a direct stream, at " << t << " s";
      clock.advance(1s);
    }
    EXPECT_EQ(started, c.warnings);
    EXPECT_EQ(logs.count(kWarning), c.warnings);
  }
}

// The minute runs from the check that saw the signal, whenever between two checks it came.
TEST(RelayStepDown, TheMinuteCountsFromTheCheckThatSawTheSignal) {
  ManualClock clock;
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  auto net = new_net_state(quic::testing::make_seed(), std::nullopt, std::move(tx), clock);
  EXPECT_FALSE(relay_throttled(0, *net));
  clock.advance(900ms);
  EXPECT_TRUE(relay_throttled(1, *net));
  clock.advance(59'999ms);
  EXPECT_TRUE(video::relay_step_down_active(*net, true));
  EXPECT_FALSE(relay_throttled(1, *net)) << "no new signal";
  clock.advance(1ms);
  EXPECT_FALSE(video::relay_step_down_active(*net, true));
}

template <typename T>
std::optional<T> next_of(kit::Receiver<NetEvent>& rx) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
    if (auto t = rx.try_recv()) {
      if (auto* e = std::get_if<T>(&*t.item)) return *e;
      continue;
    }
    usleep(5'000);
  }
  return std::nullopt;
}

TEST(EndpointTasks, ReportsBindingAndRelaysAndEndsWhenNobodyListens) {
  if (auto why = enter_private_network(); !why.empty()) GTEST_SKIP() << why;
  ::unsetenv("SKERRIVALE_RELAY_ONLY");
  log::Capture logs("skerrivale_core::net=info");
  auto rt = kit::Runtime::start("ep-test", 2).value();
  const quic::SecretKey seed = quic::testing::make_seed();
  DeviceInfo d;
  EndpointOptions opts = make_endpoint_options(seed, d);
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  SharedNet net = new_net_state(quic::public_key_of(seed), std::nullopt, std::move(tx));
  auto down = net->endpoint_down.subscribe();
  kit::Task t = kit::spawn(rt->executor(), run_endpoint_tasks(opts, net));

  auto bound = next_of<event::EndpointBound>(rx);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->id, net->own_id);
  EXPECT_NE(bound->port, 0);
  auto relay = next_of<event::RelayChanged>(rx);
  ASSERT_TRUE(relay);
  EXPECT_FALSE(relay->url);  // no relays in this build's defaults
  EXPECT_FALSE(relay->current);
  // Logged before the relay task starts.
  EXPECT_TRUE(logs.contains(fmt::format("endpoint {} listening on udp/{}", net->own_id.substr(0, 10), bound->port)));
  // The roster signal is installed once discovery has started.
  bool installed = false;
  for (int i = 0; i < 500 && !installed; ++i) {
    installed = net->roster_signal.with([](auto& s) { return s.has_value(); });
    if (!installed) usleep(10'000);
  }
  EXPECT_TRUE(installed);

  // The runtime has gone: the next tick closes the endpoint and marks it down.
  EXPECT_FALSE(down.borrow());
  rx = {};
  for (int i = 0; i < 2000 && !t.finished(); ++i) usleep(10'000);
  EXPECT_TRUE(t.finished());
  EXPECT_TRUE(down.borrow());
  net->roster_signal.with([](auto& s) { s.reset(); });
}

TEST(EndpointTasks, EndsAtItsFirstTickWhenNobodyListensFromTheStart) {
  if (auto why = enter_private_network(); !why.empty()) GTEST_SKIP() << why;
  auto rt = kit::Runtime::start("ep-test", 1).value();
  const quic::SecretKey seed = quic::testing::make_seed();
  EndpointOptions opts = make_endpoint_options(seed, DeviceInfo{});
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  SharedNet net = new_net_state(quic::public_key_of(seed), std::nullopt, std::move(tx));
  rx = {};
  auto down = net->endpoint_down.subscribe();
  kit::Task t = kit::spawn(rt->executor(), run_endpoint_tasks(opts, net));
  t.join();
  EXPECT_TRUE(down.borrow());
  net->roster_signal.with([](auto& s) { s.reset(); });
}

// Questions about vouched-for computers expire once a minute has passed, each said once, and
// not at all while a session still waits for the answer.
TEST(EndpointTasks, PendingQuestionsExpireAfterAMinute) {
  if (auto why = enter_private_network(); !why.empty()) GTEST_SKIP() << why;
  ManualClock clock;  // outlives the runtime, whose leftover timers still use it
  auto rt = kit::Runtime::start("ep-test", 2).value();
  const quic::SecretKey seed = quic::testing::make_seed();
  EndpointOptions opts = make_endpoint_options(seed, DeviceInfo{});
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  SharedNet net = new_net_state(quic::public_key_of(seed), std::nullopt, std::move(tx), clock);
  net->vouch_questions.with([&](auto& t) {
    t["early"] = VouchQuestion{clock.now(), "v", "Early", false};
    t["waited-on"] = VouchQuestion{clock.now(), "v", "Waited", false};
    t["late"] = VouchQuestion{clock.now() + 30s, "v", "Late", false};
  });
  net->let_in_questions.with([](auto& t) { t["waited-on"] = LetInQuestion{}; });
  kit::Task group = kit::spawn(rt->executor(), run_endpoint_tasks(opts, net));
  ASSERT_TRUE(next_of<event::EndpointBound>(rx));

  auto ended = [&](Duration settle) {
    std::vector<std::string> ids;
    for (auto end = std::chrono::steady_clock::now() + settle; std::chrono::steady_clock::now() < end;) {
      if (auto e = rx.try_recv()) {
        if (auto* a = std::get_if<event::AskEnded>(&*e.item)) ids.push_back(a->id);
        continue;
      }
      usleep(5'000);
    }
    return ids;
  };
  auto marked = [&](const char* id) { return net->vouch_questions.with([&](auto& t) { return t.at(id).expired; }); };
  clock.advance(59s);
  EXPECT_EQ(ended(300ms), std::vector<std::string>{});
  clock.advance(1s);
  EXPECT_EQ(ended(300ms), std::vector<std::string>{"early"});
  EXPECT_TRUE(marked("waited-on"));
  EXPECT_FALSE(marked("late"));
  clock.advance(30s);
  EXPECT_EQ(ended(300ms), std::vector<std::string>{"late"});
  clock.advance(60s);
  EXPECT_EQ(ended(300ms), std::vector<std::string>{});

  rx = {};
  clock.advance(3s);
  group.join();
  net->roster_signal.with([](auto& s) { s.reset(); });
}

TEST(CableWatch, AChangeAsksForASweepUntilTheTransportOrTheRuntimeGoes) {
  auto rt = kit::Runtime::start("cable-test", 1).value();
  const quic::SecretKey seed = quic::testing::make_seed();
  auto [tx, rx] = kit::Channel<NetEvent>::unbounded();
  SharedNet net = new_net_state(quic::public_key_of(seed), std::nullopt, std::move(tx));
  auto [poke_tx, poke_rx] = kit::Channel<std::monostate>::unbounded();
  net->roster_signal.with([&](auto& s) { s = std::move(poke_tx); });
  auto poked = [&] {
    for (int i = 0; i < 300; ++i) {
      if (poke_rx.try_recv()) return true;
      usleep(5'000);
    }
    return false;
  };
  auto cables = std::make_shared<Cables>();
  kit::Task watching = kit::spawn(rt->executor(), cable_watch_task(cables->changes().subscribe(), net));
  EXPECT_FALSE(poked());  // the value at the start counts as seen
  cables->changes().send(1);
  EXPECT_TRUE(poked());
  cables.reset();  // the transport has gone
  watching.join();

  cables = std::make_shared<Cables>();
  kit::Task other = kit::spawn(rt->executor(), cable_watch_task(cables->changes().subscribe(), net));
  rx = {};  // the runtime has gone: the next change ends the task without a sweep
  cables->changes().send(2);
  other.join();
  EXPECT_FALSE(poke_rx.try_recv());
  net->roster_signal.with([](auto& s) { s.reset(); });
}

}  // namespace
}  // namespace sk::net
