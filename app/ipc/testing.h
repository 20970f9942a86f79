#pragma once
// For tests of the pipe: a connected socket pair and a way to run one coroutine
// to its end on a private io_context.

#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>

namespace sk::ipc::testing {

using Socket = asio::local::stream_protocol::socket;

struct Pair {
  asio::io_context io;
  Socket a{io};
  Socket b{io};
  Pair() { asio::local::connect_pair(a, b); }

  // Runs the coroutine on io until it returns its value.
  template <typename T>
  T run(asio::awaitable<T> aw) {
    std::optional<T> out;
    asio::co_spawn(io, [](asio::awaitable<T> aw, std::optional<T>& out) -> asio::awaitable<void> {
      out.emplace(co_await std::move(aw));
    }(std::move(aw), out), asio::detached);
    io.restart();
    io.run();
    return std::move(*out);
  }
};

}  // namespace sk::ipc::testing
