#pragma once
// For tests of a service link's transport: the link's loop for one connection on a
// thread of its own, and an event offered until the service route takes it.

#include <chrono>
#include <thread>

#include "platform/windows/link/link.h"

namespace sk::windows::testing {

struct OneConnection {
  LockScreenClient client;
  int connections = 0;  // ended connections; the loop stops after the first
  std::thread thread;

  explicit OneConnection(ServiceConnector& connector)
      : thread([this, &connector] {
          service_link_loop(connector, *client.requests, *client.link, [this](std::chrono::seconds) {
            ++connections;
            return false;
          });
        }) {}
  ~OneConnection() {
    if (thread.joinable()) thread.join();
  }
  void join() { thread.join(); }
};

// False when the service never let input through (its "desk" line did not come).
inline bool offer_until_taken(LockScreenClient& client, const InjectEvent& event) {
  for (int i = 0; i < 4000; ++i) {
    if (offer_to_service(client, event)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace sk::windows::testing
