#pragma once
// All time goes through a Clock so that tests can replace it with a manual one
// and never sleep to wait for a timed rule.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace sk {

// The monotonic clock. Instants of a manual clock use the same type.
struct MonoClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<MonoClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using Instant = MonoClock::time_point;
using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 00:00 UTC; 0 before it.
  virtual std::uint64_t system_ms() const = 0;
  virtual Instant now() const = 0;
  virtual bool is_manual() const { return false; }
};

// The real clock, shared by the whole process.
Clock& system_clock();

// A clock that moves only when told. Listeners run after each move, outside the
// clock's lock, so that timers waiting on it can look again.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::uint64_t system_ms = 1'700'000'000'000ULL);

  std::uint64_t system_ms() const override;
  Instant now() const override;
  bool is_manual() const override { return true; }

  void advance(Duration d);
  void set_system_ms(std::uint64_t ms);

  using ListenerId = std::uint64_t;
  ListenerId add_listener(std::function<void()> on_change);
  void remove_listener(ListenerId id);

 private:
  void notify();

  mutable std::mutex mu_;
  Instant now_;
  std::uint64_t system_ms_;
  std::map<ListenerId, std::function<void()>> listeners_;
  ListenerId next_id_ = 1;
};

namespace clock {
// The wall clock in milliseconds since 1970 (0 when it is earlier).
std::uint64_t unix_now_ms();
// A wall-clock time in milliseconds since 1970, written with strftime's `format` in UTC or in
// this computer's time zone.
enum class Zone : std::uint8_t { Utc, Local };
std::string format_unix_ms(std::uint64_t unix_ms, const char* format, Zone zone);
}  // namespace clock

}  // namespace sk
