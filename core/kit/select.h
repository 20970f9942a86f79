#pragma once
// A fair select: waits until at least one of several sources is ready and
// takes exactly one. The sources are looked at starting from a uniformly
// random one and then in their order, wrapping around; the first ready one is
// taken and the others keep what they hold for the next turn.
//
//   auto ev = co_await kit::select(net_rx, cmd_rx, housekeeping, clipboard, sync);
//   switch (ev.index()) {
//     case 0: if (auto& e = std::get<0>(ev)) on_network_event(*e); else return;  // closed
//     case 2: ... std::get<2>(ev) is the tick's due instant
//   }
//
// Sources: Receiver<T> (the item, or nullopt once closed), Interval and
// Deadline (the due instant), Notify::Ticket, WatchReceiver<T> (true on a
// change, false once the writer is gone), OneshotReceiver<T>, Task.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "core/kit/wait.h"

namespace sk::kit {

namespace detail {
// A per-thread generator for the starting source.
std::uint64_t next_random();

template <typename V, std::size_t I, typename S>
bool take_into(S& s, std::optional<V>& out) {
  auto v = s.try_take();
  if (!v) return false;
  out.emplace(std::in_place_index<I>, std::move(*v));
  return true;
}

template <typename V, typename... S, std::size_t... I>
bool take_at(std::size_t i, std::tuple<S&...>& t, std::optional<V>& out, std::index_sequence<I...>) {
  bool got = false;
  ((i == I ? (void)(got = take_into<V, I>(std::get<I>(t), out)) : void()), ...);
  return got;
}
}  // namespace detail

template <typename... S>
using Selected = std::variant<typename S::value_type...>;

template <typename... S>
asio::awaitable<Selected<S...>> select(S&... sources) {
  static_assert(sizeof...(S) > 0);
  using V = Selected<S...>;
  constexpr std::size_t n = sizeof...(S);
  std::tuple<S&...> t(sources...);
  const std::size_t start = static_cast<std::size_t>(detail::next_random() % n);
  for (;;) {
    std::optional<V> out;
    for (std::size_t k = 0; k < n; ++k) {
      if (detail::take_at<V>((start + k) % n, t, out, std::index_sequence_for<S...>{}))
        co_return std::move(*out);
    }
    co_await detail::wait_any(sources...);
  }
}

}  // namespace sk::kit
