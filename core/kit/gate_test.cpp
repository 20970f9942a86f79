// The gate: a strand that a thread outside the executor can enter when nobody is inside.

#include "core/kit/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace sk::kit {
namespace {

using namespace std::chrono_literals;

// An io_context run by `n` threads until the fixture ends.
struct Workers {
  explicit Workers(int n) : guard(io.get_executor()) {
    for (int i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Workers() {
    guard.reset();
    for (auto& t : threads) t.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::vector<std::thread> threads;
};

TEST(GateTest, AnOutsideThreadRunsHereOnlyWhileNobodyIsInside) {
  Workers w(1);
  auto gate = make_gate(w.io.get_executor());
  EXPECT_FALSE(gate.running_in_this_thread());
  std::thread::id ran_on;
  bool inside = false;
  ASSERT_TRUE(gate.try_run_here([&] {
    ran_on = std::this_thread::get_id();
    inside = gate.running_in_this_thread();
  }));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(inside);
  EXPECT_FALSE(gate.running_in_this_thread());

  // A worker inside: the outside thread is turned away and its function never runs.
  std::promise<void> entered, release;
  asio::post(gate, [&] {
    entered.set_value();
    release.get_future().wait();
  });
  entered.get_future().wait();
  bool ran = false;
  EXPECT_FALSE(gate.try_run_here([&] { ran = true; }));
  EXPECT_FALSE(ran);
  release.set_value();
  // Free again once the worker is out.
  std::promise<void> drained;
  asio::post(gate, [&] { drained.set_value(); });
  drained.get_future().wait();
  while (!gate.try_run_here([] {})) std::this_thread::yield();
}

// Work that may run where it is given (a dispatch, as an I/O completion asks) runs on the
// giving thread when the gate is free; a post always queues, and so does any work while
// someone is inside.
TEST(GateTest, WorkThatMayBlockRunsOnTheGivingThreadWhenTheGateIsFree) {
  Workers w(1);
  auto gate = make_gate(w.io.get_executor());
  struct Case {
    const char* what;
    bool dispatch;
    bool busy;
    bool here;
  };
  const Case cases[] = {
      {"a dispatch to a free gate", true, false, true},
      {"a post to a free gate", false, false, false},
      {"a dispatch while a worker is inside", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> entered, release;
    if (c.busy) {
      asio::post(gate, [&] {
        entered.set_value();
        release.get_future().wait();
      });
      entered.get_future().wait();
    }
    std::promise<std::thread::id> ran_on;
    bool inside = false;
    auto work = [&] {
      inside = gate.running_in_this_thread();
      ran_on.set_value(std::this_thread::get_id());
    };
    if (c.dispatch)
      asio::dispatch(gate, work);
    else
      asio::post(gate, work);
    if (c.busy) release.set_value();
    auto ran = ran_on.get_future();
    EXPECT_EQ(ran.get() == std::this_thread::get_id(), c.here);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(gate.running_in_this_thread());
    std::promise<void> drained;
    asio::post(gate, [&] { drained.set_value(); });
    drained.get_future().wait();
  }
}

// Whether a caller stands outside the context beneath an executor, through gates and strands.
TEST(GateTest, TellsWhetherThisThreadRunsTheContextBeneath) {
  Workers w(1);
  const asio::any_io_executor plain = w.io.get_executor();
  const asio::any_io_executor gate = make_gate(plain);
  const asio::any_io_executor strand_over_gate = asio::make_strand(gate);
  for (const auto& ex : {plain, gate, strand_over_gate}) {
    EXPECT_TRUE(outside_its_context(ex));
    std::promise<bool> inside;
    asio::post(w.io, [&] { inside.set_value(outside_its_context(ex)); });
    EXPECT_FALSE(inside.get_future().get());
  }
  // An executor that cannot tell counts as inside: its callers keep their old ways.
  asio::thread_pool pool(1);
  EXPECT_FALSE(outside_its_context(pool.get_executor()));
  pool.join();
}

// ContextCheck's three answers, in its order.
struct Answers {
  bool outside, runs_here, inside;
  friend bool operator==(const Answers&, const Answers&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Answers& a) {
    return o << "outside " << a.outside << ", runs_here " << a.runs_here << ", inside " << a.inside;
  }
};

// Each question of ContextCheck from each place a caller may stand: a thread of its own, the
// context's thread outside the executor, and inside the executor.
TEST(GateTest, TheQuestionsOfAnExecutorStayApart) {
  Workers w(1);
  using Io = asio::io_context::executor_type;
  const Io io = w.io.get_executor();
  const asio::strand<Io> io_strand = asio::make_strand(io);
  const asio::strand<asio::any_io_executor> any_strand = asio::make_strand(asio::any_io_executor(io));
  const GateExecutor gate = make_gate(io);
  const asio::strand<asio::any_io_executor> strand_over_gate = asio::make_strand(asio::any_io_executor(gate));
  struct Case {
    const char* kind;
    asio::any_io_executor ex;
    Answers away, on_context, within;  // within: posted to the executor itself
  } cases[] = {
      {"io_context", io, {true, false, false}, {false, true, true}, {false, true, true}},
      {"strand over it", io_strand, {true, false, false}, {false, false, true}, {false, true, true}},
      {"strand over any executor", any_strand, {true, false, false}, {false, false, true}, {false, true, true}},
      {"gate", gate, {true, false, false}, {false, false, false}, {false, false, true}},
      {"strand over a gate", strand_over_gate, {true, false, false}, {false, false, false}, {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const ContextCheck check(c.ex);
    const auto ask = [&] { return Answers{check.outside(), check.runs_here(), check.inside()}; };
    EXPECT_EQ(ask(), c.away);
    std::promise<Answers> on_context, within;
    asio::post(w.io, [&] { on_context.set_value(ask()); });
    EXPECT_EQ(on_context.get_future().get(), c.on_context);
    asio::post(c.ex, [&] { within.set_value(ask()); });
    EXPECT_EQ(within.get_future().get(), c.within);
  }
  // The worker leaves the gate only after the piece that answered returns, and ours is its
  // context's one thread: once that thread has run something after it, the gate is free.
  std::promise<void> left;
  asio::post(w.io, [&] { left.set_value(); });
  left.get_future().wait();
  // Run here through the gate from a thread of its own: inside it, yet off the context's thread.
  const ContextCheck check(gate);
  Answers entered{};
  ASSERT_TRUE(gate.try_run_here([&] { entered = {check.outside(), check.runs_here(), check.inside()}; }));
  EXPECT_EQ(entered, (Answers{true, false, true}));
  // An executor that cannot tell answers no to each.
  asio::thread_pool pool(1);
  const ContextCheck blind(pool.get_executor());
  EXPECT_EQ((Answers{blind.outside(), blind.runs_here(), blind.inside()}), (Answers{false, false, false}));
  pool.join();
}

TEST(GateTest, WorkGivenFromInsideWaitsItsTurnAndKeepsItsOrder) {
  Workers w(2);
  auto gate = make_gate(w.io.get_executor());
  std::vector<int> order;  // touched only inside the gate
  std::promise<void> done;
  ASSERT_TRUE(gate.try_run_here([&] {
    for (int i = 1; i <= 3; ++i) asio::post(gate, [&, i] { order.push_back(i); });
    asio::post(gate, [&] { done.set_value(); });
    // Dispatched from inside, it runs at once, ahead of what was posted.
    asio::dispatch(gate, [&] { order.push_back(0); });
    EXPECT_EQ(order, std::vector<int>{0});
  }));
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(GateTest, WorkersAndOutsideThreadsNeverOverlap) {
  // Plain counters with no lock of their own: the thread sanitizer sees any overlap.
  Workers w(3);
  auto gate = make_gate(w.io.get_executor());
  long counter = 0;
  int timer_rounds = 0;
  constexpr int kPosts = 4000;
  std::atomic<int> posted_done{0};
  std::promise<void> timers_done;
  asio::co_spawn(gate, [&]() -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (int i = 0; i < 50; ++i) {
      t.expires_after(100us);
      co_await t.async_wait(asio::use_awaitable);
      ++timer_rounds;
      ++counter;
    }
    timers_done.set_value();
  }, asio::detached);
  std::atomic<long> entered{0};
  std::vector<std::thread> outside;
  for (int k = 0; k < 2; ++k) {
    outside.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        asio::post(gate, [&] {
          ++counter;
          posted_done.fetch_add(1);
        });
        if (gate.try_run_here([&] { ++counter; })) entered.fetch_add(1);
      }
    });
  }
  for (auto& t : outside) t.join();
  timers_done.get_future().wait();
  while (posted_done.load() < 2 * kPosts) std::this_thread::yield();
  std::promise<long> total;
  asio::post(gate, [&] { total.set_value(counter); });
  EXPECT_EQ(total.get_future().get(), 2 * kPosts + entered.load() + 50);
  EXPECT_EQ(timer_rounds, 50);
}

TEST(GateTest, APieceThatThrowsLeavesTheRestToRun) {
  asio::io_context io;
  auto gate = make_gate(io.get_executor());
  bool after = false;
  asio::post(gate, [] { throw std::runtime_error("boom"); });
  asio::post(gate, [&] { after = true; });
  EXPECT_THROW(io.run(), std::runtime_error);
  io.restart();
  io.run();
  EXPECT_TRUE(after);
  bool outside = false;
  EXPECT_THROW(gate.try_run_here([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(gate.try_run_here([&] { outside = true; })) << "left after the throw";
  EXPECT_TRUE(outside);
}

TEST(GateTest, QueuedWorkGoesWithTheContextEvenWhileTheGateLivesOn) {
  auto marker = std::make_shared<int>(0);
  std::optional<asio::io_context> io(std::in_place);
  std::optional<GateExecutor> gate(make_gate(io->get_executor()));
  asio::post(*gate, [m = marker] { ++*m; });
  EXPECT_EQ(marker.use_count(), 2);
  io.reset();
  EXPECT_EQ(marker.use_count(), 1) << "the queued piece was destroyed unrun";
  EXPECT_EQ(*marker, 0);
}

TEST(GateTest, AnyIoExecutorHoldsItAndTellsItApart) {
  asio::io_context io;
  asio::any_io_executor ex = make_gate(io.get_executor());
  auto g = gate_of(ex);
  ASSERT_TRUE(g);
  EXPECT_FALSE(gate_of(asio::any_io_executor(io.get_executor())));
  // Through the strands above it too, as tasks and endpoints are given them.
  asio::any_io_executor above = asio::make_strand(asio::any_io_executor(asio::make_strand(ex)));
  EXPECT_TRUE(gate_of(above) && *gate_of(above) == *g);
  int ran = 0;
  asio::post(above, [&] { ran += g->running_in_this_thread() ? 1 : 100; });
  io.run();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace sk::kit
