#include "core/kit/time.h"

#include <condition_variable>
#include <mutex>

#include "core/base/log.h"
#include "core/base/thread.h"

namespace sk::kit {

namespace detail {

struct ManualArm {
  std::mutex mu;
  ManualClock* clock = nullptr;
  Instant at{};
  Link* link = nullptr;  // guarded by mu; null once fired or taken back
};

namespace {

// One thread that fires timers of the monotonic clock.
class SystemTimers {
 public:
  static SystemTimers& get() {
    static SystemTimers* timers = new SystemTimers;  // lives as long as the process
    return *timers;
  }

  void arm(TimerEntry& e, Instant at, Link& link) {
    std::lock_guard lock(mu_);
    if (at <= MonoClock::now()) {
      link.core->fire();
      return;
    }
    start_locked();
    e.link = &link;
    e.pos = queue_.emplace(at, &e);
    e.queued = true;
    // The thread looks at the queue again when its wait ends: only an earlier instant must wake
    // it (a loop that takes a timer back and arms the same one again costs no wake-up).
    if (at < sleeping_until_) cv_.notify_one();
  }

  void disarm(TimerEntry& e) noexcept {
    std::lock_guard lock(mu_);
    if (!e.queued) return;
    queue_.erase(e.pos);
    e.queued = false;
    e.link = nullptr;
  }

 private:
  void start_locked() {
    if (started_) return;
    auto t = Thread::spawn("sk-kit-timers", [this] { run(); });
    if (!t) {
      // Without the thread no timer of the real clock could ever fire.
      log::error("sk::kit", "the timer thread cannot start: {}", t.error());
      throw std::runtime_error("the timer thread cannot start");
    }
    t->detach();
    started_ = true;
  }

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        sleeping_until_ = Instant::max();
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      Instant now = MonoClock::now();
      if (first->first <= now) {
        TimerEntry* e = first->second;
        queue_.erase(first);
        e->queued = false;
        Link* l = std::exchange(e->link, nullptr);
        l->core->fire();
        continue;
      }
      auto until = std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(first->first.time_since_epoch()));
      sleeping_until_ = first->first;
      cv_.wait_until(lock, until);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Instant, TimerEntry*> queue_;  // guarded by mu_
  bool started_ = false;                       // guarded by mu_
  Instant sleeping_until_ = Instant::max();    // guarded by mu_; when the thread's wait ends
};

}  // namespace

void arm_timer(Clock& clock, TimerEntry& e, Instant at, Link& link) {
  auto* manual = clock.is_manual() ? dynamic_cast<ManualClock*>(&clock) : nullptr;
  if (!manual) {
    SystemTimers::get().arm(e, at, link);
    return;
  }
  auto arm = std::make_shared<ManualArm>();
  arm->clock = manual;
  arm->at = at;
  arm->link = &link;
  // Listen first, then look: a move in between is not missed.
  e.arm = arm;
  e.listener = manual->add_listener([arm] {
    std::lock_guard lock(arm->mu);
    if (arm->link && arm->clock->now() >= arm->at) std::exchange(arm->link, nullptr)->core->fire();
  });
  std::lock_guard lock(arm->mu);
  if (arm->link && manual->now() >= at) std::exchange(arm->link, nullptr)->core->fire();
}

void disarm_timer(Clock& clock, TimerEntry& e) noexcept {
  if (!e.arm) {
    SystemTimers::get().disarm(e);
    return;
  }
  {
    std::lock_guard lock(e.arm->mu);
    e.arm->link = nullptr;
  }
  e.arm->clock->remove_listener(e.listener);
  e.arm.reset();
  e.listener = 0;
}

}  // namespace detail

void Deadline::wait() { detail::take_blocking(*this); }

asio::awaitable<void> Deadline::async_wait() { co_await detail::take_async(*this); }

asio::awaitable<void> sleep_until(Clock& clock, Instant at) {
  Deadline d(clock, at);
  co_await d.async_wait();
}

asio::awaitable<void> sleep_for(Clock& clock, Duration d) {
  co_await sleep_until(clock, clock.now() + d);
}

Interval::Interval(Clock& clock, Duration period, MissedTicks missed)
    : Interval(clock, clock.now(), period, missed) {}

Interval::Interval(Clock& clock, Instant first, Duration period, MissedTicks missed)
    : clock_(&clock), period_(period > Duration::zero() ? period : Duration(1)), missed_(missed), next_(first) {}

std::optional<Instant> Interval::try_take() {
  Instant now = clock_->now();
  if (now < next_) return std::nullopt;
  Instant due = next_;
  if (missed_ == MissedTicks::Burst)
    next_ += period_;
  else
    next_ = now + period_;
  return due;
}

void Interval::reset() { next_ = clock_->now() + period_; }

asio::awaitable<Instant> Interval::async_tick() { return detail::take_async(*this); }

Instant Interval::tick() { return detail::take_blocking(*this); }

asio::awaitable<bool> with_deadline(Clock& clock, Instant at, asio::awaitable<void> op) {
  auto ex = co_await asio::this_coro::executor;
  auto sleep = sleep_until(clock, at);
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(op), asio::experimental::deferred),
                                                       asio::co_spawn(ex, std::move(sleep), asio::experimental::deferred));
  auto [order, op_error, sleep_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) {
    if (op_error) std::rethrow_exception(op_error);
    co_return true;
  }
  // The sleep ends early only when we are cancelled ourselves.
  if (sleep_error) std::rethrow_exception(sleep_error);
  co_return false;
}

}  // namespace sk::kit
