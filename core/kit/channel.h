#pragma once
// Channel<T>: many senders, one receiver, unbounded or bounded.
//
//   auto [tx, rx] = kit::Channel<Event>::unbounded();
//   tx.send(ev);                          // never blocks; hands ev back when closed
//   auto [tx, rx] = kit::Channel<Item>::bounded(64);
//   tx.try_send(item);                    // Sent, Full or Closed; any thread, never blocks
//   co_await tx.async_send(item);         // waits for room (coroutines)
//   std::optional<Event> e = rx.recv();   // blocks a plain thread; nullopt once closed
//   auto e = co_await rx.async_recv();    // the same in a coroutine
//
// The channel is closed for the receiver when the last sender is gone (what was
// sent before is still received first), and closed for senders when the
// receiver is gone. try_send never allocates on a bounded channel beyond the
// queue's own growth, which its capacity bounds.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/kit/wait.h"

namespace sk::kit {

enum class SendStatus { Sent, Full, Closed };

// The outcome of a send; the item comes back when it was not sent.
template <typename T>
class SendResult {
 public:
  SendResult() = default;
  SendResult(SendStatus s, std::optional<T> back) : status_(s), back_(std::move(back)) {}

  SendStatus status() const { return status_; }
  bool sent() const { return status_ == SendStatus::Sent; }
  bool full() const { return status_ == SendStatus::Full; }
  bool closed() const { return status_ == SendStatus::Closed; }
  explicit operator bool() const { return sent(); }
  // The item that was not sent.
  T& item() { return *back_; }
  T take() { return std::move(*back_); }

 private:
  SendStatus status_ = SendStatus::Sent;
  std::optional<T> back_;
};

enum class RecvStatus { Item, Empty, Closed };

template <typename T>
struct TryRecv {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> item;
  explicit operator bool() const { return status == RecvStatus::Item; }
};

template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  const std::size_t capacity;  // 0: unbounded
  QuickMutex mu;
  std::deque<T> queue;            // guarded by mu
  WaitList receiving;             // guarded by mu; the receiver, when it waits
  WaitList sending;               // guarded by mu; senders waiting for room
  std::size_t senders = 0;        // guarded by mu
  bool receiver_alive = true;     // guarded by mu
  // Bounded: items sent and not yet received, the receiver's batch included.
  // Unbounded: items in the shared queue, changed only under the lock.
  std::atomic<std::size_t> len{0};
  // Whether a sender waits for room; read by the receiver without the lock.
  std::atomic<bool> senders_waiting{false};

  // Pushes under the lock; returns what is not sent. Fires the receiver.
  SendStatus push_locked(T& item) {
    if (!receiver_alive) return SendStatus::Closed;
    if (capacity != 0 && len.load(std::memory_order_relaxed) >= capacity) return SendStatus::Full;
    queue.push_back(std::move(item));
    if (capacity != 0)
      len.fetch_add(1, std::memory_order_seq_cst);
    else
      len.store(len.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    receiving.fire_all();
    return SendStatus::Sent;
  }

  // After the receiver took one item off a bounded channel.
  void made_room() {
    if (senders_waiting.load(std::memory_order_seq_cst)) {
      std::lock_guard lock(mu);
      sending.fire_all();
      senders_waiting.store(false, std::memory_order_relaxed);
    }
  }
};

// Ready when a bounded channel has room or is closed for senders.
template <typename T>
struct RoomSource {
  ChannelState<T>& st;
  void subscribe(Link& l) {
    std::lock_guard lock(st.mu);
    st.senders_waiting.store(true, std::memory_order_seq_cst);
    link_or_fire(!st.receiver_alive || st.len.load(std::memory_order_seq_cst) < st.capacity,
                 st.sending, l);
  }
  void unsubscribe(Link& l) {
    std::lock_guard lock(st.mu);
    st.sending.remove(l);
    if (st.sending.empty()) st.senders_waiting.store(false, std::memory_order_relaxed);
  }
};

}  // namespace detail

template <typename T>
class Sender : public detail::CountedEnd<detail::ChannelState<T>, &detail::ChannelState<T>::senders,
                                         &detail::ChannelState<T>::receiving> {
  using Base = detail::CountedEnd<detail::ChannelState<T>, &detail::ChannelState<T>::senders,
                                  &detail::ChannelState<T>::receiving>;
  using Base::st_;

 public:
  Sender() = default;


  // Unbounded: queues the item, never waits. Bounded: waits for room, so only
  // plain threads may call it there. Either way the item comes back when the
  // receiver is gone.
  SendResult<T> send(T item) const {
    for (;;) {
      auto r = try_send(std::move(item));
      if (!r.full()) return r;
      item = r.take();
      detail::RoomSource<T> room{*st_};
      detail::block_on(room);
    }
  }

  // Never waits: Full on a bounded channel with no room, Closed when the
  // receiver is gone (or this sender is empty).
  // GCC 12 at -O3 takes the copy of a sent result's empty optional for a read
  // of its unset value, so that warning is off for this one function (clang
  // has no such warning and would warn of the unknown name).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  SendResult<T> try_send(T item) const {
    if (!st_) return {SendStatus::Closed, std::move(item)};
    SendStatus s;
    {
      std::lock_guard lock(st_->mu);
      s = st_->push_locked(item);
    }
    if (s == SendStatus::Sent) return {};
    return {s, std::move(item)};
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // Waits in a coroutine for room on a bounded channel.
  asio::awaitable<SendResult<T>> async_send(T item) const {
    for (;;) {
      auto r = try_send(std::move(item));
      if (!r.full()) co_return r;
      item = r.take();
      detail::RoomSource<T> room{*st_};
      co_await detail::wait_any(room);
    }
  }

  // Waits in a coroutine until a bounded channel has room, without sending;
  // false once the receiver is gone. Another sender may still take the room first.
  asio::awaitable<bool> async_wait_room() const {
    if (!st_) co_return false;
    for (;;) {
      {
        std::lock_guard lock(st_->mu);
        if (!st_->receiver_alive) co_return false;
        if (st_->capacity == 0 || st_->len.load(std::memory_order_relaxed) < st_->capacity) co_return true;
      }
      detail::RoomSource<T> room{*st_};
      co_await detail::wait_any(room);
    }
  }

  // Whether the receiver is gone.
  bool is_closed() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mu);
    return !st_->receiver_alive;
  }

  std::size_t size() const { return st_ ? st_->len.load(std::memory_order_relaxed) : 0; }
  std::size_t capacity() const { return st_ ? st_->capacity : 0; }

  // Whether two senders feed the same channel.
  bool same_channel(const Sender& o) const { return st_ == o.st_; }

 private:
  template <typename U>
  friend struct Channel;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : Base(std::move(st)) {}
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
      batch_ = std::move(o.batch_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  bool valid() const { return st_ != nullptr; }

  TryRecv<T> try_recv() {
    if (!st_) return {RecvStatus::Closed, std::nullopt};
    if (batch_.empty()) {
      std::lock_guard lock(st_->mu);
      if (st_->queue.empty())
        return {st_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
      // Take everything waiting at once: one lock per batch, not per item.
      batch_.swap(st_->queue);
      if (st_->capacity == 0) st_->len.store(0, std::memory_order_relaxed);
    }
    TryRecv<T> r{RecvStatus::Item, std::move(batch_.front())};
    batch_.pop_front();
    if (st_->capacity != 0) {
      st_->len.fetch_sub(1, std::memory_order_seq_cst);
      st_->made_room();
    }
    return r;
  }

  // Blocks a plain thread until an item arrives; nullopt once every sender is
  // gone and nothing waits.
  std::optional<T> recv() { return detail::take_blocking(*this); }

  // The same in a coroutine; throws operation_aborted when the coroutine is cancelled.
  asio::awaitable<std::optional<T>> async_recv() { return detail::take_async(*this); }

  // Drops everything that waits now; returns how many items went.
  std::size_t drain() {
    if (!st_) return 0;
    std::deque<T> gone;
    {
      std::lock_guard lock(st_->mu);
      gone.swap(st_->queue);
      if (st_->capacity == 0) st_->len.store(0, std::memory_order_relaxed);
    }
    std::size_t n = gone.size() + batch_.size();
    if (st_->capacity != 0) {
      st_->len.fetch_sub(n, std::memory_order_seq_cst);
      if (n != 0) st_->made_room();
    }
    batch_.clear();
    return n;  // the items are destroyed here, outside the lock
  }

  std::size_t size() const {
    if (!st_) return 0;
    return st_->len.load(std::memory_order_relaxed) + (st_->capacity == 0 ? batch_.size() : 0);
  }

  // Whether every sender is gone (items may still wait).
  bool senders_gone() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mu);
    return st_->senders == 0;
  }

  // As a source of select: the value is the item, or nullopt once closed.
  using value_type = std::optional<T>;
  std::optional<value_type> try_take() {
    auto r = try_recv();
    if (r.status == RecvStatus::Empty) return std::nullopt;
    return value_type(std::move(r.item));
  }
  void subscribe(detail::Link& l) {
    if (!batch_.empty()) {
      l.core->fire();
      return;
    }
    std::lock_guard lock(st_->mu);
    detail::link_or_fire(!st_->queue.empty() || st_->senders == 0, st_->receiving, l);
  }
  void unsubscribe(detail::Link& l) {
    std::lock_guard lock(st_->mu);
    st_->receiving.remove(l);
  }

 private:
  template <typename U>
  friend struct Channel;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}

  void release() {
    if (!st_) return;
    std::deque<T> gone;
    {
      std::lock_guard lock(st_->mu);
      st_->receiver_alive = false;
      gone.swap(st_->queue);
      st_->sending.fire_all();
    }
    batch_.clear();
    st_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> st_;
  std::deque<T> batch_;  // taken from the shared queue, not yet handed out
};

template <typename T>
struct Channel {
  static std::pair<Sender<T>, Receiver<T>> unbounded() { return make(0); }
  // capacity must be at least 1.
  static std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
    return make(capacity == 0 ? 1 : capacity);
  }

 private:
  static std::pair<Sender<T>, Receiver<T>> make(std::size_t cap) {
    auto st = std::make_shared<detail::ChannelState<T>>(cap);
    return {Sender<T>(st), Receiver<T>(st)};
  }
};

}  // namespace sk::kit
