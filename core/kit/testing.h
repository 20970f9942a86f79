#pragma once
// For tests: coroutines on one io_context that the test runs by hand, so that
// nothing happens between two steps of the test.

#include <chrono>
#include <limits>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/clock.h"
#include "core/kit/task.h"

namespace sk::kit::testing {

struct Loop {
  asio::io_context io;
  // Spawns a and runs it as far as it gets.
  Task go(asio::awaitable<void> a) {
    Task t = spawn(io.get_executor(), std::move(a));
    settle();
    return t;
  }
  // Runs whatever is ready.
  void settle() {
    io.restart();
    io.poll();
  }
};

// Sleeps on the coroutine's executor (for tests that run real sockets).
inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  asio::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Waits until pred holds, looking every 5 ms, at most `limit`; whether it came to hold.
template <typename P>
asio::awaitable<bool> until(P pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await sleep_for(std::chrono::milliseconds(5));
  }
  co_return true;
}

// Moves a manual clock on by `step` every `every` of real time, at most `times` steps, for waits
// the code under test arms on that clock at a moment the test cannot see. Setting the answer
// stops it; the flag is shared, so it outlives the test's own frame.
inline std::shared_ptr<bool> keep_clock_moving(const asio::any_io_executor& ex, ManualClock& clock, Duration step,
                                               std::chrono::milliseconds every,
                                               int times = std::numeric_limits<int>::max()) {
  auto stop = std::make_shared<bool>(false);
  asio::co_spawn(ex, [&clock, stop, step, every, times]() -> asio::awaitable<void> {
    for (int i = 0; i < times && !*stop; ++i) {
      co_await sleep_for(every);
      if (!*stop) clock.advance(step);
    }
  }, asio::detached);
  return stop;
}

}  // namespace sk::kit::testing
