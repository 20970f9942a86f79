#pragma once
// Bounds an operation of the QUIC layer by a deadline. The layer's waits take no cancellation,
// so the operation is not cancelled: a watchdog calls `give_up` when the deadline passes first,
// which must make the operation end (stopping or resetting its stream, closing its connection).

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "core/base/clock.h"
#include "core/kit/oneshot.h"
#include "core/kit/select.h"
#include "core/kit/time.h"

namespace sk::net {

namespace detail {
struct RaceState {
  bool done = false;
  bool gave_up = false;
};

// Waits for the deadline or the end of the operation, whichever comes first.
inline asio::awaitable<void> watchdog(Clock& clock, Instant at, kit::OneshotReceiver<std::monostate> finished,
                                      std::shared_ptr<RaceState> st, std::function<void()> give_up) {
  kit::Deadline deadline(clock, at);
  (void)co_await kit::select(deadline, finished);
  if (st->done) co_return;
  st->gave_up = true;
  give_up();
}
}  // namespace detail

// The operation's value, or nothing when the deadline passed first. `give_up` is taken as it
// comes, so a caller's lambda goes into the await as itself, not as a std::function made there
// (GCC 12 mishandles temporaries with destructors inside co_await).
template <typename T, typename GiveUp>
asio::awaitable<std::optional<T>> within(Clock& clock, Instant at, asio::awaitable<T> op, GiveUp give_up) {
  auto st = std::make_shared<detail::RaceState>();
  auto [finished_tx, finished_rx] = kit::Oneshot<std::monostate>::make();
  const auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, detail::watchdog(clock, at, std::move(finished_rx), st, std::move(give_up)), asio::detached);
  std::optional<T> out(co_await std::move(op));
  st->done = true;
  (void)finished_tx.send(std::monostate{});
  if (st->gave_up) co_return std::nullopt;
  co_return out;
}

}  // namespace sk::net
