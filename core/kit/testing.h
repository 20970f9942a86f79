#pragma once
// For tests: coroutines on one io_context that the test runs by hand, so that
// nothing happens between two steps of the test.

#include <chrono>

#include <asio/io_context.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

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

}  // namespace sk::kit::testing
