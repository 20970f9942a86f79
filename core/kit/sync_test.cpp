#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/kit/notify.h"
#include "core/kit/oneshot.h"
#include "core/kit/semaphore.h"
#include "core/kit/task.h"
#include "core/kit/testing.h"
#include "core/kit/watch.h"

namespace sk::kit {
namespace {

// Coroutines on one io_context that the test runs by hand.
using testing::Loop;

asio::awaitable<void> count_wake(Notify& n, int& woken) {
  co_await n.async_wait();
  ++woken;
}

TEST(Notify, WakesOnlyThoseWaitingAndStoresNothing) {
  Loop loop;
  Notify n;
  int woken = 0;
  loop.go(count_wake(n, woken));
  loop.go(count_wake(n, woken));
  n.notify_waiters();
  loop.settle();
  EXPECT_EQ(woken, 2);
  loop.go(count_wake(n, woken));  // began after the call: waits for the next one
  EXPECT_EQ(woken, 2);
  n.notify_waiters();
  loop.settle();
  EXPECT_EQ(woken, 3);
}

TEST(Notify, TicketTakenBeforeTheCallSeesIt) {
  Notify n;
  auto ticket = n.ticket();
  n.notify_waiters();
  ticket.wait();  // returns at once
  SUCCEED();
}

TEST(Notify, OnePermitIsKeptAndNeverMore) {
  Loop loop;
  Notify n;
  n.notify_one();
  n.notify_one();
  int woken = 0;
  loop.go(count_wake(n, woken));
  loop.go(count_wake(n, woken));
  EXPECT_EQ(woken, 1);
  n.notify_one();
  loop.settle();
  EXPECT_EQ(woken, 2);
}

TEST(Notify, CancelledWaiterDoesNotSwallowThePermit) {
  Loop loop;
  Notify n;
  Task first = loop.go(n.async_wait());
  int second_woken = 0;
  loop.go(count_wake(n, second_woken));
  first.abort();  // reaches the task after its wake-up is already on the way
  n.notify_one();
  loop.settle();
  EXPECT_TRUE(first.finished());
  EXPECT_EQ(second_woken, 1);
}

TEST(Watch, EveryWatcherOnEveryExecutorSeesTheChangeAndTheEnd) {
  auto [tx, rx] = Watch<std::string>::make("a");
  Loop a, b;
  std::vector<std::string> seen_a, seen_b;
  auto follow = [](WatchReceiver<std::string> rx, std::vector<std::string>& seen) -> asio::awaitable<void> {
    while (co_await rx.async_changed()) seen.push_back(rx.borrow_and_update());
    seen.push_back("gone");
  };
  a.go(follow(tx.subscribe(), seen_a));
  b.go(follow(rx, seen_b));
  std::vector<std::string> seen_thread;
  std::thread t([&, r = tx.subscribe()]() mutable {
    while (r.changed()) seen_thread.push_back(r.borrow_and_update());
    seen_thread.push_back("gone");
  });
  tx.send("b");
  a.settle();
  b.settle();
  EXPECT_EQ(seen_a, (std::vector<std::string>{"b"}));
  EXPECT_EQ(seen_b, (std::vector<std::string>{"b"}));
  EXPECT_EQ(tx.version(), 1u);
  tx = WatchSender<std::string>();
  a.settle();
  b.settle();
  t.join();
  EXPECT_EQ(seen_a, (std::vector<std::string>{"b", "gone"}));
  EXPECT_EQ(seen_b, (std::vector<std::string>{"b", "gone"}));
  ASSERT_FALSE(seen_thread.empty());
  EXPECT_EQ(seen_thread.back(), "gone");
}

TEST(Watch, SubscriberStartsAtTheCurrentVersion) {
  auto [tx, rx] = Watch<int>::make(0);
  tx.send(1);
  auto late = tx.subscribe();
  EXPECT_TRUE(rx.has_changed());
  EXPECT_FALSE(late.has_changed());
  EXPECT_EQ(late.borrow(), 1);
}

TEST(Oneshot, EachEndSeesTheOtherGo) {
  {  // value delivered
    auto [tx, rx] = Oneshot<int>::make();
    EXPECT_FALSE(tx.send(5));
    EXPECT_EQ(rx.recv(), 5);
  }
  {  // sender dropped without sending
    auto [tx, rx] = Oneshot<int>::make();
    std::thread t([tx = std::move(tx)]() mutable { tx = OneshotSender<int>(); });
    EXPECT_EQ(rx.recv(), std::nullopt);
    t.join();
  }
  {  // receiver dropped: the sender learns it and gets its value back
    Loop loop;
    auto [tx, rx] = Oneshot<int>::make();
    bool closed = false;
    loop.go([](OneshotSender<int>& tx, bool& closed) -> asio::awaitable<void> {
      co_await tx.async_closed();
      closed = true;
    }(tx, closed));
    EXPECT_FALSE(closed);
    rx.close();
    loop.settle();
    EXPECT_TRUE(closed);
    EXPECT_EQ(tx.send(9), 9);
  }
}

TEST(AsyncMutex, FirstComeFirstServedAndTryLock) {
  Loop loop;
  AsyncMutex mu;
  auto held = mu.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mu.try_lock());
  std::vector<int> order;
  std::vector<Task> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(loop.go([](AsyncMutex& mu, std::vector<int>& order, int i) -> asio::awaitable<void> {
      auto g = co_await mu.lock();
      order.push_back(i);
    }(mu, order, i)));
  }
  held.reset();
  EXPECT_FALSE(mu.try_lock());  // waiters come before a newcomer
  loop.settle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(mu.try_lock());
}

TEST(Semaphore, PermitsGoBackFromAnyThreadAndCancelledWaiterPassesOn) {
  Loop loop;
  Semaphore sem(1);
  auto p = sem.try_acquire();
  ASSERT_TRUE(p);
  EXPECT_FALSE(sem.try_acquire());
  Task cancelled = loop.go([](Semaphore& s) -> asio::awaitable<void> { auto q = co_await s.acquire(); }(sem));
  bool second = false;
  loop.go([](Semaphore& s, bool& got) -> asio::awaitable<void> {
    auto q = co_await s.acquire();
    got = true;
  }(sem, second));
  cancelled.abort();  // lands after the grant below: the permit must move on
  std::thread([p = std::move(*p)]() mutable { p.reset(); }).join();
  loop.settle();
  EXPECT_TRUE(cancelled.finished());
  EXPECT_TRUE(second);
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace sk::kit
