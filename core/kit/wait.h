#pragma once
// The waiting machinery every primitive of the kit shares. A waiting party (a
// plain thread or a coroutine) owns one Core; it registers a Link with each
// source it waits on. A source fires the link's core when it becomes ready, and
// the party then looks again. Nothing is handed over inside a wake-up, so a
// party that waits on several sources never loses what the others hold.
//
// A source offers:
//   void subscribe(detail::Link&)    fires at once when ready now, else links it
//   void unsubscribe(detail::Link&)  no-op when not linked; once it returns no
//                                    fire for that link is still running
// and the source fires its links under its own lock, which is what makes the
// second promise hold.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace sk::kit::detail {

// Sleeps while *word == expected (or until woken); wakes one sleeper.
#if defined(__linux__)
inline void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
inline void futex_wake(std::atomic<std::uint32_t>& word) noexcept {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#elif defined(_WIN32)
// WaitOnAddress, in wait.cpp (it needs windows.h). libstdc++ 12's atomic wait, below, can miss a
// notify_one where the system has no futex, which hangs QuickMutex.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;
void futex_wake(std::atomic<std::uint32_t>& word) noexcept;
#else
inline void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept {
  word.wait(expected, std::memory_order_relaxed);
}
inline void futex_wake(std::atomic<std::uint32_t>& word) noexcept { word.notify_one(); }
#endif

inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A bare futex lock for very short critical sections touched by many threads
// (a channel's queue): cheaper than std::mutex there, and it does not spin,
// which only cost time on a loaded machine (see bench/kit).
class QuickMutex {
 public:
  void lock() noexcept {
    std::uint32_t c = 0;
    if (s_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    // 2: locked with sleepers, so that unlock knows to wake one.
    if (c != 2) c = s_.exchange(2, std::memory_order_acquire);
    while (c != 0) {
      futex_wait(s_, 2);
      c = s_.exchange(2, std::memory_order_acquire);
    }
  }
  bool try_lock() noexcept {
    std::uint32_t c = 0;
    return s_.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept {
    if (s_.exchange(0, std::memory_order_release) == 2) futex_wake(s_);
  }

 private:
  std::atomic<std::uint32_t> s_{0};
};

// The target of a wake-up. fire() is idempotent and may come from any thread,
// several sources at once included.
class Core {
 public:
  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  void fire() noexcept {
    if (!fired_.exchange(true, std::memory_order_acq_rel)) wake(false);
  }
  // Ends the wait as cancelled unless a source fired first.
  void cancel() noexcept {
    if (!fired_.exchange(true, std::memory_order_acq_rel)) wake(true);
  }

 protected:
  ~Core() = default;
  virtual void wake(bool cancelled) noexcept = 0;
  // Claims the core without waking it; true when nobody had fired it yet.
  bool claim() noexcept { return !fired_.exchange(true, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> fired_{false};
};

// One registration of a core with one source, kept in the source's list.
struct Link {
  Link* prev = nullptr;
  Link* next = nullptr;
  Core* core = nullptr;
  bool linked = false;
  bool granted = false;  // for sources that hand something over (permits)
};

// An intrusive first-in first-out list of links, guarded by its source's lock.
class WaitList {
 public:
  bool empty() const { return head_ == nullptr; }

  void push(Link& l) {
    l.prev = tail_;
    l.next = nullptr;
    if (tail_) tail_->next = &l; else head_ = &l;
    tail_ = &l;
    l.linked = true;
  }

  void remove(Link& l) {
    if (!l.linked) return;
    if (l.prev) l.prev->next = l.next; else head_ = l.next;
    if (l.next) l.next->prev = l.prev; else tail_ = l.prev;
    l.prev = l.next = nullptr;
    l.linked = false;
  }

  Link* pop() {
    Link* l = head_;
    if (l) remove(*l);
    return l;
  }

  // Unlinks and fires every link.
  void fire_all() noexcept {
    while (Link* l = pop()) l->core->fire();
  }

 private:
  Link* head_ = nullptr;
  Link* tail_ = nullptr;
};

// A plain thread's wait. Sources fire it under their lock and the thread takes
// that lock again to unsubscribe, so the core outlives every fire.
class ThreadCore final : public Core {
 public:
  void wait() noexcept {
    while (state_.load(std::memory_order_acquire) == 0) futex_wait(state_, 0);
  }

 private:
  void wake(bool) noexcept override {
    state_.store(1, std::memory_order_release);
    futex_wake(state_);
  }
  std::atomic<std::uint32_t> state_{0};
};

// Something that can take back every link it registered.
class Armed {
 public:
  virtual void disarm() noexcept = 0;

 protected:
  ~Armed() = default;
};

// Links one core to each of several sources.
template <typename... S>
class Waiting final : public Armed {
 public:
  explicit Waiting(S&... s) : sources_(s...) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  void arm(Core& core) {
    arm_each(core, std::index_sequence_for<S...>{});
  }
  void disarm() noexcept override { disarm_each(std::index_sequence_for<S...>{}); }
  Link& link(std::size_t i) { return links_[i]; }

 private:
  template <std::size_t... I>
  void arm_each(Core& core, std::index_sequence<I...>) {
    ((links_[I].core = &core, std::get<I>(sources_).subscribe(links_[I])), ...);
  }
  template <std::size_t... I>
  void disarm_each(std::index_sequence<I...>) noexcept {
    (std::get<I>(sources_).unsubscribe(links_[I]), ...);
  }

  std::tuple<S&...> sources_;
  std::array<Link, sizeof...(S)> links_{};
};

// Blocks the calling thread until one of the sources fires.
template <typename... S>
void block_on(S&... sources) {
  ThreadCore core;
  Waiting<S...> w(sources...);
  w.arm(core);
  core.wait();
  w.disarm();
}

// Outstanding coroutine waits of one execution context, so that destroying
// the context also destroys the coroutines suspended in the kit's lists, the
// way it destroys those suspended in its own operations.
class AsyncCoreBase;
class WaitService final : public asio::execution_context::service {
 public:
  using key_type = WaitService;
  static inline asio::execution_context::id id;
  explicit WaitService(asio::execution_context& ctx);
  ~WaitService() override;

  void add(AsyncCoreBase& c);
  void remove(AsyncCoreBase& c);

 private:
  void shutdown() override;
  struct Impl;
  Impl* impl_;
};

class AsyncCoreBase : public Core {
 public:
  virtual ~AsyncCoreBase() = default;
  // Called by the service at shutdown: drops the wait unless a wake-up is under way.
  bool claim_for_shutdown() noexcept { return claim(); }

  AsyncCoreBase* prev = nullptr;
  AsyncCoreBase* next = nullptr;
};

template <typename Handler>
class AsyncCore final : public AsyncCoreBase {
 public:
  AsyncCore(Handler h, Armed& armed)
      : handler_(std::move(h)),
        work_(asio::prefer(asio::get_associated_executor(handler_),
                           asio::execution::outstanding_work.tracked)),
        service_(&asio::use_service<WaitService>(
            asio::query(work_, asio::execution::context))),
        armed_(&armed),
        slot_(asio::get_associated_cancellation_slot(handler_)) {
    service_->add(*this);
  }

  // Disarm first: the links may live in the coroutine frame that the handler owns.
  ~AsyncCore() override {
    armed_->disarm();
    if (slot_.is_connected()) slot_.clear();
    service_->remove(*this);
  }

  void start() {
    if (slot_.is_connected()) slot_.template emplace<OnCancel>(this);
  }

 private:
  struct OnCancel {
    explicit OnCancel(AsyncCore* s) : self(s) {}
    AsyncCore* self;
    void operator()(asio::cancellation_type t) {
      if ((t & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                asio::cancellation_type::total)) != asio::cancellation_type::none)
        self->cancel();
    }
  };

  // Owns the core until it runs; dropping it unrun (a context shutting down)
  // still takes the links back before the handler goes.
  struct Completion {
    AsyncCore* self;
    bool cancelled;
    Completion(AsyncCore* s, bool c) : self(s), cancelled(c) {}
    Completion(Completion&& o) noexcept : self(std::exchange(o.self, nullptr)), cancelled(o.cancelled) {}
    Completion& operator=(Completion&&) = delete;
    ~Completion() { delete self; }
    void operator()() {
      AsyncCore* s = std::exchange(self, nullptr);
      Handler h = std::move(s->handler_);
      delete s;
      std::move(h)(cancelled ? std::error_code(asio::error::operation_aborted) : std::error_code());
    }
  };

  void wake(bool cancelled) noexcept override {
    auto ex = work_;
    asio::post(ex, Completion(this, cancelled));
  }

  Handler handler_;
  asio::any_io_executor work_;
  WaitService* service_;
  Armed* armed_;
  asio::cancellation_slot slot_;
};

struct InitiateWait {
  template <typename Handler, typename W>
  void operator()(Handler&& h, W* w) const {
    auto* core = new AsyncCore<std::decay_t<Handler>>(std::forward<Handler>(h), *w);
    core->start();
    w->arm(*core);
  }
};

// Suspends the coroutine until one of w's sources fires. Throws
// operation_aborted when the coroutine is cancelled first, and also when it
// was cancelled while its wake-up was on the way, so that a party being
// stopped takes nothing more from its sources.
template <typename... S>
asio::awaitable<void> wait_armed(Waiting<S...>& w) {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(
      InitiateWait{}, asio::use_awaitable, &w);
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none)
    throw std::system_error(asio::error::operation_aborted);
}

template <typename... S>
asio::awaitable<void> wait_any(S&... sources) {
  Waiting<S...> w(sources...);
  co_await wait_armed(w);
}

// A counted end of a shared state (senders, watchers): copies count as more
// ends; when the last one goes, the links in *OnLast (if any) are fired.
template <typename State, std::size_t State::*Count, WaitList State::*OnLast>
class CountedEnd {
 public:
  CountedEnd() = default;
  explicit CountedEnd(std::shared_ptr<State> st) : st_(std::move(st)) { add_ref(); }
  CountedEnd(const CountedEnd& o) : st_(o.st_) { add_ref(); }
  CountedEnd(CountedEnd&&) noexcept = default;
  CountedEnd& operator=(const CountedEnd& o) {
    if (this != &o) {
      release();
      st_ = o.st_;
      add_ref();
    }
    return *this;
  }
  CountedEnd& operator=(CountedEnd&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~CountedEnd() { release(); }

  bool valid() const { return st_ != nullptr; }

 protected:
  std::shared_ptr<State> st_;

 private:
  void add_ref() {
    if (!st_) return;
    std::lock_guard lock(st_->mu);
    ++((*st_).*Count);
  }
  void release() {
    if (!st_) return;
    {
      std::lock_guard lock(st_->mu);
      if (--((*st_).*Count) == 0 && OnLast != nullptr) ((*st_).*OnLast).fire_all();
    }
    st_.reset();
  }
};

// Takes from a source that offers try_take(), waiting as long as it has nothing.
template <typename S>
auto take_blocking(S& s) -> typename S::value_type {
  for (;;) {
    if (auto v = s.try_take()) return std::move(*v);
    block_on(s);
  }
}

template <typename S>
auto take_async(S& s) -> asio::awaitable<typename S::value_type> {
  for (;;) {
    if (auto v = s.try_take()) co_return std::move(*v);
    co_await wait_any(s);
  }
}

// Fires l at once when ready, else keeps it in list; under the source's lock.
inline void link_or_fire(bool ready, WaitList& list, Link& l) {
  if (ready) {
    l.core->fire();
    return;
  }
  list.push(l);
}

}  // namespace sk::kit::detail
