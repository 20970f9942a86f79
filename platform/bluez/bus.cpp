/*
 * Runs one sd-bus connection on a thread of its own and lets other threads use it by handing over
 * jobs. post() queues a job under mu_ and writes to an eventfd, which wakes loop() from its poll;
 * loop() runs the queued jobs, then lets sd-bus handle one step of traffic, and sleeps when
 * neither has work. run() and wait_for() block on changed_, which is signalled when a job
 * finishes, a reply arrives or the thread ends. Once ended_ is set nothing more is accepted and
 * waiters are let go.
 */
#include "platform/bluez/bus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "core/base/panic.h"
#include "core/base/thread.h"

namespace sk::bluez {

namespace {

// sd_bus_get_timeout() gives a moment on the monotonic clock in microseconds, so this must use the
// same clock and unit: 2 s and 5,000 ns become 2,000,005.
std::uint64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
}

// What a call in flight hands back to its waiter, under the bus's lock.
struct Pending {
  // The lock and condition are the Bus's own mu_ and changed_, so the end of the connection wakes
  // the same waiters as a reply does.
  std::mutex* mu = nullptr;
  std::condition_variable* cv = nullptr;
  bool done = false;
  Result<void> result;
  Bus::Read read;
};

int on_reply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* p = static_cast<Pending*>(userdata);
  Result<void> r;
  if (const sd_bus_error* e = sd_bus_message_get_error(m))
    r = Error(bus_failure(-sd_bus_message_get_errno(m), e));
  else
    r = p->read ? p->read(m) : Result<void>();
  // The reader has already run by now, with the lock free; only handing over the result needs it.
  std::lock_guard lock(*p->mu);
  p->result = std::move(r);
  p->done = true;
  p->cv->notify_all();
  return 1;
}

}  // namespace

// Takes the code with either sign, so -ENOENT and ENOENT give the same text.
std::string bus_failure(int r, const sd_bus_error* e) {
  if (e && e->message && *e->message) return e->message;
  if (e && e->name) return e->name;
  return std::strerror(r < 0 ? -r : r);
}

Error ended_error() {
  return Error(fmt::format("the connection to the system's Bluetooth service has ended (0x{:08X})", kBusEnded));
}

Result<std::shared_ptr<Bus>> Bus::open_system(std::string thread_name) {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_system(&bus); r < 0)
    return Error(bus_failure(r, nullptr)).wrap("connecting to the system bus");
  return start(bus, std::move(thread_name));
}

Result<std::shared_ptr<Bus>> Bus::open_address(const std::string& address, std::string thread_name) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  // Acting as a bus client makes sd-bus say Hello to the daemon, which is needed before messages
  // can be routed by name.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    if (bus) sd_bus_unref(bus);
    return Error(bus_failure(r, nullptr)).wrap("connecting to " + address);
  }
  return start(bus, std::move(thread_name));
}

// Takes over the connection: it is closed here if the eventfd fails, otherwise by loop() when it
// leaves.
Result<std::shared_ptr<Bus>> Bus::start(sd_bus* bus, std::string thread_name) {
  std::shared_ptr<Bus> self(new Bus());
  self->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (self->wake_fd_ < 0) {
    sd_bus_flush_close_unref(bus);
    return Error(std::strerror(errno)).wrap("making an event");
  }
  // The thread waits for its id to be stored before it runs anything. It holds a share of its
  // Bus, so a stop from the bus thread itself leaves it a Bus to end with.
  std::lock_guard lock(self->mu_);
  self->thread_ = std::thread([self, bus, name = std::move(thread_name)] {
    set_thread_name(name);
    set_up_signal_stack();  // a fault from a used-up stack still leaves a crash record
    { std::lock_guard started(self->mu_); }
    self->loop(bus);
  });
  self->thread_id_ = self->thread_.get_id();
  return self;
}

// The thread's lambda holds a share until loop() returns, so letting go of the outside shares does
// not end the thread; stop() does.
Bus::~Bus() {
  if (thread_.joinable()) thread_.detach();  // only its own thread lets the last share go
  if (wake_fd_ >= 0) close(wake_fd_);
}

void Bus::loop(sd_bus* bus) {
  bus_ = bus;
  for (;;) {
    std::deque<std::function<void(sd_bus*)>> jobs;
    {
      std::lock_guard lock(mu_);
      // Tested before the queue is taken, so jobs still waiting at a stop are dropped and their
      // run() returns false.
      if (stopping_) break;
      jobs.swap(jobs_);
    }
    // The lock is free here, so a job may call post() itself; what it adds is taken on the next
    // round.
    for (auto& job : jobs) panic::guard([&] { job(bus); });
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;  // the bus is gone
    if (r > 0) continue;
    std::uint64_t eventfd_value = 0;
    pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0}, {wake_fd_, POLLIN, 0}};
    std::uint64_t until = UINT64_MAX;
    sd_bus_get_timeout(bus, &until);
    int wait_ms = -1;
    if (until != UINT64_MAX) {
      const std::uint64_t now = now_us();
      // Rounded up so that poll does not wake just before the deadline and spin: 1,500 us left
      // gives 2 ms. A deadline already past gives 0.
      wait_ms = until <= now ? 0 : int(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000));
    }
    poll(fds, 2, wait_ms);
    // Reading resets the eventfd's count, so several posts cost one wake and the next poll can
    // sleep again.
    if (fds[1].revents & POLLIN) [[maybe_unused]] auto n = read(wake_fd_, &eventfd_value, sizeof eventfd_value);
  }
  // Closed before ended_ is set, so a waiter let go by ended_ cannot have its Pending touched by a
  // late callback.
  sd_bus_flush_close_unref(bus);
  std::lock_guard lock(mu_);
  ended_ = true;
  jobs_.clear();
  changed_.notify_all();
}

bool Bus::post(std::function<void(sd_bus*)> job) {
  {
    std::lock_guard lock(mu_);
    if (ended_ || stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  return true;
}

bool Bus::run(const std::function<void(sd_bus*)>& job) {
  // Queuing here would deadlock, since this thread would wait for itself.
  if (on_bus_thread()) {
    job(bus_);
    return true;
  }
  auto done = std::make_shared<bool>(false);
  if (!post([this, &job, done](sd_bus* bus) {
        job(bus);
        std::lock_guard lock(mu_);
        *done = true;
        changed_.notify_all();
      }))
    return false;
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return *done || ended_; });
  // The job's own flag decides, because it may have finished just before the thread ended.
  return *done;
}

Result<void> Bus::wait_for(const Build& build, const Read& reply, std::uint64_t timeout_us) {
  if (on_bus_thread()) return Error("a call on the bus thread cannot wait for its own reply");
  auto pending = std::make_shared<Pending>();
  pending->mu = &mu_;
  pending->cv = &changed_;
  pending->read = reply;
  Result<void> sent;
  const bool posted = run([&](sd_bus* bus) {
    sd_bus_message* m = nullptr;
    int r = build(bus, &m);
    if (r >= 0) r = sd_bus_call_async(bus, nullptr, m, on_reply, pending.get(), timeout_us);
    // sd-bus keeps its own reference to a message it has queued, so ours is dropped on success and
    // failure alike.
    if (m) sd_bus_message_unref(m);
    if (r < 0) sent = Error(bus_failure(r, nullptr));
  });
  if (!posted) return ended_error();
  if (!sent) return sent;
  Result<void> out;
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return pending->done || ended_; });
    // A call still unanswered went with the connection, and its callback with it.
    if (!pending->done) return ended_error();
    out = std::move(pending->result);
  }
  return out;
}

bool Bus::ended() const {
  std::lock_guard lock(mu_);
  return ended_;
}

void Bus::stop() {
  {
    std::lock_guard lock(mu_);
    // Set before the wake, so the loop finds it when poll returns.
    stopping_ = true;
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake_fd_, &one, sizeof one);
  }
  if (!thread_.joinable()) return;
  if (on_bus_thread())
    thread_.detach();
  else
    thread_.join();
}

}  // namespace sk::bluez
