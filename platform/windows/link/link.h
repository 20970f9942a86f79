#pragma once
// The desktop program's end of the lock-screen service's pipe, kept apart from the
// pipe itself: what the service last reported, which injected events it takes, the
// Ctrl+Alt+Del chord, and the loop of connections over a transport.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/hub/lines.h"
#include "core/input/input.h"
#include "platform/api/platform.h"

namespace sk::windows {

inline constexpr std::uint8_t kNothingShowing = kDeskUnknown;

// Written by the link task, read by injection and the platform's queries.
class LinkState {
 public:
  std::atomic<bool> connected{false};
  std::atomic<bool> admitted{false};

  std::uint8_t showing() const {
    std::lock_guard lock(mu_);
    return showing_;
  }
  void set_showing(std::uint8_t v) {
    std::lock_guard lock(mu_);
    showing_ = v;
  }
  void reset() {
    connected = false;
    admitted = false;
    set_showing(kNothingShowing);
  }

 private:
  mutable std::mutex mu_;
  std::uint8_t showing_ = kNothingShowing;
};

// Control and Alt as the injected keys left them, to catch Ctrl+Alt+Del.
class ChordTracker {
 public:
  enum class Outcome : std::uint8_t { Pass, Chord, Swallow };
  Outcome look(const InjectEvent& event);
  void clear_taken() { taken_ = false; }

 private:
  std::set<Key> held_;
  bool taken_ = false;  // the chord's Delete release is swallowed too
};

// Requests for the link task; queueing never blocks.
class RequestQueue {
 public:
  // False once closed (the link task has gone).
  bool push(hub::ToService request);
  std::deque<hub::ToService> take_all();
  // Called after every push, from the pushing thread.
  void set_waker(std::function<void()> waker);
  void close();

 private:
  std::mutex mu_;
  std::deque<hub::ToService> items_;
  std::function<void()> waker_;
  bool closed_ = false;
};

struct LockScreenClient {
  std::shared_ptr<RequestQueue> requests = std::make_shared<RequestQueue>();
  std::shared_ptr<LinkState> link = std::make_shared<LinkState>();
  std::mutex chord_mu;
  ChordTracker chord;
};

// True when the service route took the event (sent, or swallowed as part of
// Ctrl+Alt+Del) and the caller must not inject it itself.
bool offer_to_service(LockScreenClient& client, const InjectEvent& event);

// One open connection to the service, already checked to be served by the system.
class ServicePipe {
 public:
  virtual ~ServicePipe() = default;
  // Waits for bytes or a wake(): the bytes read, empty at the end of the pipe, or
  // none when woken.
  virtual Result<std::optional<std::string>> read_or_wake() = 0;
  virtual Status write_all(std::string_view bytes) = 0;
  // From any thread; a wake before the wait still ends it.
  virtual void wake() = 0;
};

class ServiceConnector {
 public:
  struct Opened {
    std::unique_ptr<ServicePipe> pipe;  // null on failure
    Error error;  // the whole chain: "opening the service's pipe: ..." and the like
    bool not_found = false;  // no service there at all
  };
  virtual ~ServiceConnector() = default;
  // Opens and checks who serves it; waits while the pipe is busy.
  virtual Opened open() = 0;
};

// Splits bytes into lines of any length.
class LineReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole line without its line feed, or none until one is complete.
  std::optional<std::string> next_line();

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

// One service line as the client takes it: trailing white space dropped, the line
// read as `FromService`, the reader's error when it cannot be.
Result<hub::FromService> read_service_line(std::string_view line);

// This build's hello, and whether a service's matches it.
hub::Hello hello_of_this_build();
bool hello_equal(const hub::Hello& a, const hub::Hello& b);

// One connection: hellos, then lines and requests until the pipe ends. Ok when the
// service closed it.
Status service_pipe_client(ServicePipe& pipe, RequestQueue& requests, LinkState& link);

// Connections one after another; `pause` waits between them and returns false to stop
// (the program's loop never stops).
void service_link_loop(ServiceConnector& connector, RequestQueue& requests, LinkState& link,
                       const std::function<bool(std::chrono::seconds)>& pause);

// Starts thread "service-link" running the loop with a pause of real time.
std::shared_ptr<LockScreenClient> start_service_pipe(std::shared_ptr<ServiceConnector> connector);

}  // namespace sk::windows
