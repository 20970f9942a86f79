#pragma once
// Waits of the Bluetooth tests: a condition tried until a deadline, in place of fixed sleeps.

#include <chrono>
#include <optional>
#include <thread>

#include "core/kit/channel.h"
#include "core/net/events.h"

namespace sk::windows_nearby::testing {

template <typename F>
bool eventually(F&& f, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The next sighting; none when none came in time.
inline std::optional<net::Discovered> next_sighting(kit::Receiver<net::Discovered>& rx) {
  std::optional<net::Discovered> got;
  eventually([&] {
    auto r = rx.try_recv();
    if (r) got = std::move(r.item);
    return bool(got);
  });
  return got;
}

}  // namespace sk::windows_nearby::testing
