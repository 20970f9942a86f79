#include "core/kit/time.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <vector>

#include "core/kit/channel.h"
#include "core/kit/task.h"
#include "core/kit/testing.h"

namespace sk::kit {
namespace {

using namespace std::chrono_literals;

using testing::Loop;

// Offsets in seconds from the start at which ticks come, as the clock moves.
TEST(Interval, MissedTicksBurstOnTheGridOrDelay) {
  struct Case {
    MissedTicks missed;
    std::vector<double> moves;         // seconds the clock moves, one after the other
    std::vector<double> due;           // due instants of the ticks delivered, as offsets
  };
  const Case cases[] = {
      // first tick at once, then a 3.5 s stall: three missed ticks back to back on the grid
      {MissedTicks::Burst, {0, 3.5, 0.5}, {0, 1, 2, 3, 4}},
      // the same stall delivers one tick, the next comes a period later
      {MissedTicks::Delay, {0, 3.5, 0.5, 0.5}, {0, 1, 4.5}},
      // moving less than a period delivers nothing more
      {MissedTicks::Burst, {0, 0.999}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missed == MissedTicks::Burst ? "burst" : "delay");
    ManualClock clock;
    Loop loop;
    const Instant start = clock.now();
    Interval iv(clock, 1s, c.missed);
    std::vector<double> got;
    Task t = loop.go([](Interval& iv, std::vector<double>& got, Instant start) -> asio::awaitable<void> {
      for (;;) {
        Instant due = co_await iv.async_tick();
        got.push_back(std::chrono::duration<double>(due - start).count());
      }
    }(iv, got, start));
    for (double m : c.moves) {
      clock.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(m)));
      loop.settle();
    }
    EXPECT_EQ(got, c.due);
    t.abort();
    loop.settle();
    EXPECT_TRUE(t.finished());
  }
}

// A receive under a 60 s deadline: nothing before 60 s; at 60 s it times out,
// unless an item came first.
TEST(Deadline, SixtySecondsFireAtSixtyAndNotBefore) {
  for (bool item_first : {false, true}) {
    SCOPED_TRACE(item_first ? "item at 30 s" : "nothing comes");
    ManualClock clock;
    Loop loop;
    auto [tx, rx] = Channel<int>::unbounded();
    std::optional<std::optional<std::optional<int>>> result;
    loop.go([](Clock& c, Receiver<int>& rx, auto& result) -> asio::awaitable<void> {
      auto recv = rx.async_recv();
      result = co_await with_deadline(c, c.now() + 60s, std::move(recv));
    }(clock, rx, result));
    clock.advance(30s);
    if (item_first) tx.send(4);
    loop.settle();
    clock.advance(29s + 999ms);
    loop.settle();
    if (!item_first) {
      EXPECT_FALSE(result) << "fired before 60 s";
      clock.advance(1ms);
      loop.settle();
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, item_first ? std::optional<std::optional<int>>(4) : std::nullopt);
  }
}

TEST(Sleep, BlockedThreadAndCoroutineWakeWhenTheClockMoves) {
  ManualClock clock;
  Loop loop;
  bool woke = false;
  loop.go([](Clock& c, bool& woke) -> asio::awaitable<void> {
    co_await sleep_for(c, 5s);
    woke = true;
  }(clock, woke));
  Deadline d = Deadline::after(clock, 5s);
  std::thread blocked([&] { d.wait(); });
  clock.advance(4s);
  loop.settle();
  EXPECT_FALSE(woke);
  clock.advance(1s);
  blocked.join();
  loop.settle();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace sk::kit
