#pragma once
// Watch<T>: the latest value with a version. Every send raises the version and
// wakes every watcher, whatever thread or executor it waits on. A watcher sees
// each change at least once as "changed" (several quick changes may fold into
// one), and learns when every writer is gone.
//
//   auto [tx, rx] = kit::Watch<Status>::make(Status{});
//   tx.send(next);
//   while (co_await rx.async_changed()) use(rx.borrow_and_update());

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/kit/wait.h"

namespace sk::kit {

template <typename T>
class WatchReceiver;

namespace detail {
template <typename T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::mutex mu;
  T value;                    // guarded by mu
  std::uint64_t version = 0;  // guarded by mu
  std::size_t senders = 0;    // guarded by mu
  std::size_t receivers = 0;  // guarded by mu
  WaitList waiting;           // guarded by mu
};
}  // namespace detail

template <typename T>
class WatchSender : public detail::CountedEnd<detail::WatchState<T>, &detail::WatchState<T>::senders,
                                              &detail::WatchState<T>::waiting> {
  using Base = detail::CountedEnd<detail::WatchState<T>, &detail::WatchState<T>::senders,
                                  &detail::WatchState<T>::waiting>;
  using Base::st_;

 public:
  WatchSender() = default;


  // Stores the value, raises the version and wakes every watcher, whether or
  // not anyone watches.
  void send(T v) {
    modify([&](T& cur) { cur = std::move(v); });
  }

  // Changes the value in place under the lock; f must be quick.
  template <typename F>
  void modify(F&& f) {
    std::lock_guard lock(st_->mu);
    f(st_->value);
    ++st_->version;
    st_->waiting.fire_all();
  }

  T borrow() const {
    std::lock_guard lock(st_->mu);
    return st_->value;
  }
  std::uint64_t version() const {
    std::lock_guard lock(st_->mu);
    return st_->version;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(st_->mu);
    return st_->receivers;
  }

  // A new watcher that has seen the current version.
  WatchReceiver<T> subscribe() const;

 private:
  template <typename U>
  friend struct Watch;
  template <typename U>
  friend class WatchReceiver;
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : Base(std::move(st)) {}
};

// Copies have seen what the original has seen.
template <typename T>
class WatchReceiver : public detail::CountedEnd<detail::WatchState<T>, &detail::WatchState<T>::receivers,
                                                nullptr> {
  using Base = detail::CountedEnd<detail::WatchState<T>, &detail::WatchState<T>::receivers, nullptr>;
  using Base::st_;

 public:
  WatchReceiver() = default;


  // The current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(st_->mu);
    return st_->value;
  }
  // The current value, marked seen.
  T borrow_and_update() {
    std::lock_guard lock(st_->mu);
    seen_ = st_->version;
    return st_->value;
  }
  void mark_seen() {
    std::lock_guard lock(st_->mu);
    seen_ = st_->version;
  }
  bool has_changed() const {
    std::lock_guard lock(st_->mu);
    return st_->version != seen_;
  }
  // Whether every writer is gone.
  bool writer_gone() const {
    std::lock_guard lock(st_->mu);
    return st_->senders == 0;
  }

  // Waits for a version not yet seen and marks it seen: true. False when every
  // writer is gone and nothing new waits.
  bool changed() { return detail::take_blocking(*this); }
  asio::awaitable<bool> async_changed() { return detail::take_async(*this); }

  // As a source of select: true for a change (marked seen), false once the
  // writer is gone.
  using value_type = bool;
  std::optional<bool> try_take() {
    std::lock_guard lock(st_->mu);
    if (st_->version != seen_) {
      seen_ = st_->version;
      return true;
    }
    if (st_->senders == 0) return false;
    return std::nullopt;
  }
  void subscribe(detail::Link& l) {
    std::lock_guard lock(st_->mu);
    detail::link_or_fire(st_->version != seen_ || st_->senders == 0, st_->waiting, l);
  }
  void unsubscribe(detail::Link& l) {
    std::lock_guard lock(st_->mu);
    st_->waiting.remove(l);
  }

 private:
  template <typename U>
  friend class WatchSender;
  template <typename U>
  friend struct Watch;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen)
      : Base(std::move(st)), seen_(seen) {}

  std::uint64_t seen_ = 0;
};

template <typename T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::uint64_t v;
  {
    std::lock_guard lock(st_->mu);
    v = st_->version;
  }
  return WatchReceiver<T>(st_, v);
}

template <typename T>
struct Watch {
  // The first receiver has seen the initial value.
  static std::pair<WatchSender<T>, WatchReceiver<T>> make(T initial) {
    auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
    return {WatchSender<T>(st), WatchReceiver<T>(st, 0)};
  }
};

}  // namespace sk::kit
