#pragma once
// One D-Bus connection and the thread that owns it. sd-bus objects belong to one thread, so every
// use of the connection is posted to that thread; handlers registered on it run there too.

#include <systemd/sd-bus.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/error.h"

namespace sk::bluez {

// The code of every failure once the bus thread has ended.
inline constexpr std::uint32_t kBusEnded = 0xFFFFFFFF;

// "{message}" of a D-Bus error, or the system's text for the code.
std::string bus_failure(int r, const sd_bus_error* e);

class Bus : public std::enable_shared_from_this<Bus> {
 public:
  // The system bus, or the one DBUS_SYSTEM_BUS_ADDRESS names.
  static Result<std::shared_ptr<Bus>> open_system(std::string thread_name);
  // A bus at an address, as a client of its daemon.
  static Result<std::shared_ptr<Bus>> open_address(const std::string& address, std::string thread_name);
  ~Bus();

  // Runs the job on the bus thread; false once the thread has ended.
  bool post(std::function<void(sd_bus*)> job);
  // Runs the job on the bus thread and waits for it, or at once when called there; false once
  // the thread has ended.
  bool run(const std::function<void(sd_bus*)>& job);

  // Builds a method call on the bus thread, sends it and blocks until its reply, which `reply`
  // reads on the bus thread. A D-Bus error comes back as its text; once the thread has ended
  // the failure carries kBusEnded.
  using Build = std::function<int(sd_bus*, sd_bus_message**)>;
  using Read = std::function<Result<void>(sd_bus_message*)>;
  Result<void> wait_for(const Build& build, const Read& reply, std::uint64_t timeout_us = 0);

  bool on_bus_thread() const { return std::this_thread::get_id() == thread_id_; }
  bool ended() const;
  // Ends the thread and the connection; waits unless called on the bus thread itself.
  void stop();

 private:
  Bus() = default;
  static Result<std::shared_ptr<Bus>> start(sd_bus* bus, std::string thread_name);
  void loop(sd_bus* bus);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::function<void(sd_bus*)>> jobs_;
  bool stopping_ = false;
  bool ended_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
  std::thread::id thread_id_;
  sd_bus* bus_ = nullptr;  // the bus thread's own
};

Error ended_error();

}  // namespace sk::bluez
