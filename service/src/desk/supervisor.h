#pragma once
// Keeps one desk helper running in the console session: starts it, wires its
// standard input to the hub's queue and its standard output to `showing`, and
// starts a new one when it ends (after a back-off) or the console changes hands.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "service/src/desk/desk.h"
#include "service/src/desk/queue.h"
#include "service/src/shared.h"

namespace sk::hub {

inline constexpr auto kFirstBackoff = std::chrono::seconds(1);
inline constexpr auto kLongestBackoff = std::chrono::seconds(60);
inline constexpr auto kLongRun = std::chrono::seconds(10);
inline constexpr auto kNoConsolePoll = std::chrono::seconds(2);
// What a helper gets to let go of its keys once its input is closed.
inline constexpr auto kHelperGrace = std::chrono::seconds(1);

// The write end of a helper's standard input; closing it is the helper's end of input.
class HelperInput {
 public:
  virtual ~HelperInput() = default;
  virtual Status write_all(std::string_view bytes) = 0;
};

class HelperProcess {
 public:
  // Terminates the helper when it still runs.
  virtual ~HelperProcess() = default;
  virtual std::uint32_t pid() const = 0;
  virtual std::unique_ptr<HelperInput> take_input() = 0;
  virtual std::unique_ptr<desk::ByteSource> take_output() = 0;
  // Waits at most this long for the helper to end on its own; true when it has.
  virtual bool wait_exit(Duration at_most) = 0;
  virtual void terminate() = 0;
};

class HelperLauncher {
 public:
  virtual ~HelperLauncher() = default;
  // None: no session at the console.
  virtual std::optional<std::uint32_t> console_session() = 0;
  virtual Result<std::unique_ptr<HelperProcess>> start(std::uint32_t session) = 0;
};

// The hub's console counter and stop, and the current run's end of output, in one
// place the supervisor can wait on.
class SupervisorSignals {
 public:
  void console_changed();
  void stop();
  bool stopping() const;

  enum class Woke : std::uint8_t { OutputEnded, ConsoleChanged, Stopped };
  // Until the run's output ends, the console changes (past `seen`, which is moved
  // on), or the stop.
  Woke wait_run(std::uint64_t& seen);
  // False when stopped meanwhile.
  bool pause(Duration d);

  void begin_run();
  void output_ended();
  std::uint64_t console_version() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t console_ = 0;
  bool output_ended_ = false;
  bool stopped_ = false;
};

struct SupervisorSetup {
  HelperLauncher* launcher = nullptr;
  Clock* clock = &system_clock();
  // Waits between attempts; false to stop. Null: the signals' own pause in real time.
  std::function<bool(Duration)> pause;
};

// Runs until the signals stop; every run ends with `showing` at Desktop and an empty queue.
void supervise_desk_helper(HubShared& shared, SupervisorSignals& signals, const SupervisorSetup& setup);

// The writer thread's body: queue to the helper's standard input, one line each.
void write_to_desk(std::unique_ptr<HelperInput> input, DeskReceiver queue);

// The reader: every readable line of the helper's output goes into `showing`.
void read_helper_lines(HubShared& shared, desk::ByteSource& output);

// The next back-off after an attempt that ended too soon.
Duration next_backoff(Duration backoff);

}  // namespace sk::hub
