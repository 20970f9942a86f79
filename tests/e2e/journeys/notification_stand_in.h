#pragma once
// A desktop's notification service (org.freedesktop.Notifications) on a session bus of
// the journey's own: it keeps every notice the program posts, with when it came.

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sk::e2e {

class Journey;

class NotificationStandIn {
 public:
  struct Notice {
    std::string app, summary, body;
    std::uint32_t replaces = 0;
    std::chrono::steady_clock::time_point at;
  };

  ~NotificationStandIn();
  // Starts the bus as a helper of the journey and the service on it. Why not, or empty.
  std::string start(Journey& j);
  // What a program's start variables need to reach this bus.
  std::string env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
  // Every notice posted so far, in the order they came.
  std::vector<Notice> notices();

 private:
  void serve();
  static int on_notify(sd_bus_message* m, void* self, sd_bus_error* err);
  static int on_close(sd_bus_message* m, void* self, sd_bus_error* err);
  std::string address_;
  sd_bus* client_ = nullptr;   // the bus's first client, kept so that the bus is known to answer
  sd_bus* service_ = nullptr;  // the service's own connection, served on its thread
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::uint32_t last_id_ = 0;     // guarded by mu_
  std::vector<Notice> notices_;  // guarded by mu_
};

}  // namespace sk::e2e
