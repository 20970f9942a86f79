#include "core/kit/task.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <asio/post.hpp>

#include "core/base/log.h"
#include "core/kit/channel.h"
#include "core/kit/select.h"
#include "core/kit/notify.h"
#include "core/kit/time.h"

namespace sk::kit {
namespace {

using namespace std::chrono_literals;

struct Flag {
  std::atomic<bool>* set;
  ~Flag() { *set = true; }
};

std::unique_ptr<Runtime> runtime(std::size_t workers = 2) {
  auto rt = Runtime::start("kit-test", workers);
  if (!rt) throw std::runtime_error(rt.error().to_string());
  return std::move(*rt);
}

TEST(Task, AbortAndJoinReturnsAfterTheTaskEndedAndItsDestructorsRan) {
  auto rt = runtime();
  auto [tx, rx] = Channel<int>::unbounded();
  std::atomic<bool> entered{false}, destroyed{false};
  Task t = spawn(rt->executor(), [](Receiver<int> rx, std::atomic<bool>& entered,
                                    std::atomic<bool>& destroyed) -> asio::awaitable<void> {
    Flag f{&destroyed};
    entered = true;
    co_await rx.async_recv();
  }(std::move(rx), entered, destroyed));
  while (!entered) std::this_thread::yield();
  t.abort_and_join();
  EXPECT_TRUE(t.finished());
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(tx.is_closed());  // the receiver went with the task
}

TEST(Task, AbortStaysAfterTheTaskCaughtIt) {
  auto rt = runtime(1);
  auto [tx, rx] = Channel<int>::unbounded();
  std::atomic<bool> entered{false}, past{false};
  Task t = spawn(rt->executor(), [](Receiver<int>& rx, std::atomic<bool>& entered,
                                    std::atomic<bool>& past) -> asio::awaitable<void> {
    entered = true;
    try {
      co_await rx.async_recv();
    } catch (const std::system_error&) {
    }
    co_await rx.async_recv();  // throws again
    past = true;
  }(rx, entered, past));
  while (!entered) std::this_thread::yield();
  t.abort_and_join();
  EXPECT_FALSE(past);
}

TEST(TaskSet, DroppingTheSetAbortsItsTasks) {
  auto rt = runtime();
  // Each task holds a sender; the channel closes once every task frame is gone.
  auto [alive_tx, alive_rx] = Channel<int>::unbounded();
  auto [entered_tx, entered_rx] = Channel<int>::unbounded();
  {
    TaskSet set;
    for (int i = 0; i < 3; ++i) {
      set.spawn(rt->executor(), [](Sender<int> alive, Sender<int> entered) -> asio::awaitable<void> {
        entered.send(1);
        Notify never;
        co_await never.async_wait();
      }(alive_tx, entered_tx));
    }
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(entered_rx.recv());
    EXPECT_EQ(set.size(), 3u);
  }
  alive_tx = Sender<int>();
  EXPECT_EQ(alive_rx.recv(), std::nullopt);
}

TEST(Runtime, ShutdownDestroysSuspendedTasksAndTellsWhoseThreadItIs) {
  auto rt = runtime();
  EXPECT_FALSE(on_runtime_thread());
  std::atomic<bool> on_worker{false}, destroyed{false};
  auto [tx, rx] = Channel<int>::unbounded();
  Task t = spawn(rt->executor(), [](Receiver<int>& rx, std::atomic<bool>& on_worker,
                                    std::atomic<bool>& destroyed) -> asio::awaitable<void> {
    Flag f{&destroyed};
    on_worker = on_runtime_thread() && current_thread_name() == "kit-test";
    co_await rx.async_recv();
  }(rx, on_worker, destroyed));
  // block_on from one of its own workers would wait for ever: refused.
  bool refused = false;
  rt->block_on([](Runtime& rt, bool& refused) -> asio::awaitable<void> {
    try {
      rt.block_on([]() -> asio::awaitable<void> { co_return; }());
    } catch (const std::logic_error&) {
      refused = true;
    }
    co_return;
  }(*rt, refused));
  EXPECT_TRUE(refused);
  rt->shutdown();
  EXPECT_TRUE(on_worker);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(t.finished());
  tx.send(1);  // nobody left to wake; must not touch the dead runtime
}

// A window's link may hold the last reference to its runtime from a task on that runtime: the
// runtime goes from its own worker, and the tasks still suspended on it are destroyed later,
// on another thread, once that worker has left the handler.
TEST(Runtime, TheLastOwnerLettingGoOnItsOwnWorkerEndsIt) {
  for (std::size_t workers : {1, 2}) {
    SCOPED_TRACE(workers);
    std::shared_ptr<Runtime> rt = runtime(workers);
    std::atomic<bool> destroyed{false};
    auto [tx, rx] = Channel<int>::unbounded();
    (void)spawn(rt->executor(), [](Receiver<int>& rx, std::atomic<bool>& destroyed) -> asio::awaitable<void> {
      Flag f{&destroyed};
      co_await rx.async_recv();
    }(rx, destroyed));
    auto [done_tx, done_rx] = Channel<bool>::unbounded();
    const Executor ex = rt->executor();
    asio::post(ex, [held = std::move(rt), done = std::move(done_tx)]() mutable {
      held.reset();
      (void)done.send(true);  // the handler goes on after its runtime has gone
    });
    EXPECT_EQ(done_rx.recv(), std::optional<bool>(true));
    for (int i = 0; i < 5000 && !destroyed; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(destroyed);
  }
}

TEST(SpawnBlocking, ResultExceptionAndFireAndForget) {
  auto rt = runtime();
  int value = 0;
  std::string error;
  rt->block_on([](int& value, std::string& error) -> asio::awaitable<void> {
    value = co_await run_blocking([] { return 41 + 1; });
    try {
      co_await run_blocking([] { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }(value, error));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(error, "disk gone");

  auto [tx, rx] = Channel<std::string>::unbounded();
  spawn_blocking([tx = tx] { tx.send(current_thread_name()); });
  EXPECT_EQ(rx.recv(), "sk-blocking");
}

// Three sources that are always ready.
TEST(Select, ServesAlwaysReadySourcesFairly) {
  ManualClock clock;
  asio::io_context io;
  auto [t0, r0] = Channel<int>::unbounded();
  auto [t1, r1] = Channel<int>::unbounded();
  Interval iv(clock, 1s);
  constexpr int kTurns = 30'000;
  for (int i = 0; i < kTurns; ++i) {
    t0.send(i);
    t1.send(i);
  }
  clock.advance(std::chrono::seconds(kTurns));
  std::array<int, 3> served{};
  spawn(io.get_executor(), [](auto& r0, auto& r1, Interval& iv, auto& served) -> asio::awaitable<void> {
    for (int i = 0; i < kTurns; ++i) {
      auto ev = co_await select(r0, r1, iv);
      ++served[ev.index()];
    }
  }(r0, r1, iv, served));
  io.run();
  for (int n : served) {
    EXPECT_GT(n, kTurns * 30 / 100);
    EXPECT_LT(n, kTurns * 37 / 100);
  }
}

// Items that become ready while the select waits, on several sources at
// once, each arrive exactly once; closing is reported as its own event.
TEST(Select, LosesNothingThatBecameReadyTogether) {
  auto rt = runtime();
  auto [t0, r0] = Channel<int>::unbounded();
  auto [t1, r1] = Channel<int>::unbounded();
  constexpr int kItems = 20'000;
  std::vector<int> got0, got1;
  Task t = spawn(rt->executor(), [](auto& r0, auto& r1, auto& got0, auto& got1) -> asio::awaitable<void> {
    bool open0 = true, open1 = true;
    while (open0 || open1) {
      auto ev = co_await select(r0, r1);
      if (ev.index() == 0) {
        if (auto& v = std::get<0>(ev)) got0.push_back(*v); else open0 = false;
      } else {
        if (auto& v = std::get<1>(ev)) got1.push_back(*v); else open1 = false;
      }
      if (!open0 && !open1) co_return;
    }
  }(r0, r1, got0, got1));
  std::thread a([tx = std::move(t0)] { for (int i = 0; i < kItems; ++i) tx.send(i); });
  std::thread b([tx = std::move(t1)] { for (int i = 0; i < kItems; ++i) tx.send(i); });
  a.join();
  b.join();
  t.join();
  std::vector<int> want(kItems);
  for (int i = 0; i < kItems; ++i) want[i] = i;
  EXPECT_EQ(got0, want);
  EXPECT_EQ(got1, want);
}

}  // namespace
}  // namespace sk::kit
