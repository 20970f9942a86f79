#pragma once
// For tests: coroutines on one io_context that the test runs by hand, so that
// nothing happens between two steps of the test.

#include <asio/io_context.hpp>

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

}  // namespace sk::kit::testing
