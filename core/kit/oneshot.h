#pragma once
// A one-shot: one value from one sender to one receiver. Dropping either end
// is seen by the other: the receiver gets nullopt when the sender went without
// sending, and the sender can ask, or wait, whether the receiver is gone.
//
//   auto [tx, rx] = kit::Oneshot<Answer>::make();
//   tx.send(a);                               // hands a back when rx is gone
//   std::optional<Answer> a = co_await rx.async_recv();

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/kit/wait.h"

namespace sk::kit {

namespace detail {
template <typename T>
struct OneshotState {
  std::mutex mu;
  std::optional<T> value;       // guarded by mu
  bool sender_alive = true;     // guarded by mu
  bool receiver_alive = true;   // guarded by mu
  WaitList receiving;           // guarded by mu
  WaitList sender_watching;     // guarded by mu
};

// Ready when the receiver is gone.
template <typename T>
struct ReceiverGone {
  OneshotState<T>& st;
  void subscribe(Link& l) {
    std::lock_guard lock(st.mu);
    link_or_fire(!st.receiver_alive, st.sender_watching, l);
  }
  void unsubscribe(Link& l) {
    std::lock_guard lock(st.mu);
    st.sender_watching.remove(l);
  }
};
}  // namespace detail

template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  bool valid() const { return st_ != nullptr; }

  // Sends and uses the sender up; the value comes back when the receiver is
  // gone or the sender was used before.
  std::optional<T> send(T v) {
    if (!st_) return v;
    {
      std::lock_guard lock(st_->mu);
      if (!st_->receiver_alive) return v;
      st_->value.emplace(std::move(v));
      st_->sender_alive = false;
      st_->receiving.fire_all();
    }
    st_.reset();
    return std::nullopt;
  }

  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mu);
    return !st_->receiver_alive;
  }
  // Waits until the receiver is gone.
  asio::awaitable<void> async_closed() {
    if (!st_) co_return;
    detail::ReceiverGone<T> gone{*st_};
    while (!is_closed()) co_await detail::wait_any(gone);
  }
  void closed() {
    if (!st_) return;
    detail::ReceiverGone<T> gone{*st_};
    while (!is_closed()) detail::block_on(gone);
  }

 private:
  template <typename U>
  friend struct Oneshot;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    {
      std::lock_guard lock(st_->mu);
      st_->sender_alive = false;
      st_->receiving.fire_all();
    }
    st_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  bool valid() const { return st_ != nullptr; }

  // The value, or nullopt when the sender went without sending.
  std::optional<T> recv() { return detail::take_blocking(*this); }
  asio::awaitable<std::optional<T>> async_recv() { return detail::take_async(*this); }

  // Gone for good: the sender learns it, and a later send hands its value back.
  void close() { release(); }

  // As a source of select: the value, or nullopt when the sender is gone.
  using value_type = std::optional<T>;
  std::optional<value_type> try_take() {
    if (!st_) return value_type();
    std::lock_guard lock(st_->mu);
    if (st_->value) {
      value_type v(std::move(st_->value));
      st_->value.reset();
      return v;
    }
    if (!st_->sender_alive) return value_type();
    return std::nullopt;
  }
  void subscribe(detail::Link& l) {
    std::lock_guard lock(st_->mu);
    detail::link_or_fire(st_->value || !st_->sender_alive, st_->receiving, l);
  }
  void unsubscribe(detail::Link& l) {
    std::lock_guard lock(st_->mu);
    st_->receiving.remove(l);
  }

 private:
  template <typename U>
  friend struct Oneshot;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    std::optional<T> gone;
    {
      std::lock_guard lock(st_->mu);
      st_->receiver_alive = false;
      gone.swap(st_->value);
      st_->sender_watching.fire_all();
    }
    st_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <typename T>
struct Oneshot {
  static std::pair<OneshotSender<T>, OneshotReceiver<T>> make() {
    auto st = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
  }
};

}  // namespace sk::kit
