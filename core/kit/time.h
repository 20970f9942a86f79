#pragma once
// Sleeps, deadlines and intervals on a Clock. With a ManualClock they move
// only when the test moves the clock; with the system clock one timer thread
// serves every plain thread and executor.
//
//   co_await kit::sleep_for(clock, 50ms);
//   auto hello = read_hello();  // named: GCC 12 mishandles temporaries inside co_await
//   auto r = co_await kit::with_deadline(clock, clock.now() + 10s, std::move(hello));
//   kit::Interval tick(clock, 3s);            // first tick at once
//   for (;;) { co_await tick.async_tick(); ... }

#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include "core/base/clock.h"
#include "core/kit/wait.h"

namespace sk::kit {

namespace detail {
struct ManualArm;
struct TimerEntry {
  Link* link = nullptr;
  // On the system clock: the entry's place in the timer thread's queue.
  bool queued = false;
  std::multimap<Instant, TimerEntry*>::iterator pos;
  // On a manual clock: the clock listener that looks at the time.
  std::shared_ptr<ManualArm> arm;
  ManualClock::ListenerId listener = 0;
};
// Fires link once clock reads at or later (at once when it already does).
void arm_timer(Clock& clock, TimerEntry& e, Instant at, Link& link);
void disarm_timer(Clock& clock, TimerEntry& e) noexcept;
}  // namespace detail

// Ready once the clock reaches an instant.
class Deadline {
 public:
  Deadline(Clock& clock, Instant at) : clock_(&clock), at_(at) {}
  static Deadline after(Clock& clock, Duration d) { return Deadline(clock, clock.now() + d); }
  Deadline(const Deadline& o) : clock_(o.clock_), at_(o.at_) {}
  Deadline& operator=(const Deadline& o) {
    clock_ = o.clock_;
    at_ = o.at_;
    return *this;
  }

  Instant at() const { return at_; }
  bool expired() const { return clock_->now() >= at_; }
  void wait();
  asio::awaitable<void> async_wait();

  using value_type = Instant;
  std::optional<Instant> try_take() {
    if (expired()) return at_;
    return std::nullopt;
  }
  void subscribe(detail::Link& l) { detail::arm_timer(*clock_, entry_, at_, l); }
  void unsubscribe(detail::Link&) { detail::disarm_timer(*clock_, entry_); }

 private:
  Clock* clock_;
  Instant at_;
  detail::TimerEntry entry_;
};

asio::awaitable<void> sleep_until(Clock& clock, Instant at);
asio::awaitable<void> sleep_for(Clock& clock, Duration d);

// What an interval does with ticks it could not deliver on time.
enum class MissedTicks {
  Burst,  // deliver them back to back until caught up; ticks stay on the start grid
  Delay,  // deliver one now and count the next period from now
};

class Interval {
 public:
  // The first tick is due at once.
  Interval(Clock& clock, Duration period, MissedTicks missed = MissedTicks::Burst);
  Interval(Clock& clock, Instant first, Duration period, MissedTicks missed = MissedTicks::Burst);
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;

  // Waits for the next tick; returns the instant it was due.
  asio::awaitable<Instant> async_tick();
  Instant tick();  // blocks a plain thread

  Duration period() const { return period_; }
  Instant next_due() const { return next_; }
  // The next tick is due one period from now.
  void reset();

  using value_type = Instant;
  std::optional<Instant> try_take();
  void subscribe(detail::Link& l) { detail::arm_timer(*clock_, entry_, next_, l); }
  void unsubscribe(detail::Link&) { detail::disarm_timer(*clock_, entry_); }

 private:
  Clock* clock_;
  Duration period_;
  MissedTicks missed_;
  Instant next_;
  detail::TimerEntry entry_;
};

// Runs op until it ends or the clock reaches at, whichever comes first. When
// the deadline comes first op is cancelled, awaited to its end, and the result
// is nullopt; what op throws is thrown.
template <typename T>
asio::awaitable<std::optional<T>> with_deadline(Clock& clock, Instant at, asio::awaitable<T> op);
// For an op without a value: true when it ended in time.
asio::awaitable<bool> with_deadline(Clock& clock, Instant at, asio::awaitable<void> op);

template <typename T>
asio::awaitable<std::optional<T>> with_deadline(Clock& clock, Instant at, asio::awaitable<T> op) {
  std::optional<T> out;
  auto body = [](asio::awaitable<T> op, std::optional<T>& out) -> asio::awaitable<void> {
    out.emplace(co_await std::move(op));
  };
  auto filled = body(std::move(op), out);
  if (co_await with_deadline(clock, at, std::move(filled))) co_return out;
  co_return std::nullopt;
}

}  // namespace sk::kit
