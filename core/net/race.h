#pragma once
// Races an operation of the QUIC layer against a deadline or another wait. The layer's waits do
// not take cancellation, so the loser is not cancelled: `give_up` must make the operation end
// (stopping or resetting its stream, closing its connection), and the race waits for that.

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "core/base/clock.h"
#include "core/kit/time.h"

namespace sk::net {

// The operation's value, or nothing when `other` finished first.
template <typename T>
asio::awaitable<std::optional<T>> first_or(asio::awaitable<T> op, asio::awaitable<void> other,
                                           std::function<void()> give_up) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<T> out;
  auto body = [](asio::awaitable<T> op, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(op));
  };
  auto stopper = [](asio::awaitable<void> other, std::function<void()> give_up) -> asio::awaitable<void> {
    co_await std::move(other);
    give_up();
  };
  auto [order, op_error, other_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(ex, body(std::move(op), out), asio::experimental::deferred),
          asio::co_spawn(ex, stopper(std::move(other), std::move(give_up)), asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return out;
  }
  if (other_error) std::rethrow_exception(other_error);
  co_return std::nullopt;
}

template <typename T>
asio::awaitable<std::optional<T>> within(Clock& clock, Instant at, asio::awaitable<T> op,
                                         std::function<void()> give_up) {
  return first_or(std::move(op), kit::sleep_until(clock, at), std::move(give_up));
}

}  // namespace sk::net
