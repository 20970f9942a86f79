#pragma once
// State the platform object shares with its hooks thread and its injector.

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/api/platform.h"

namespace sk::x11 {

struct SharedState {
  // Written by the runtime's threads, read by the hooks thread; writers never block.
  std::atomic<bool> pointer_away{false};
  std::atomic<bool> keys_away{false};
  std::atomic<bool> frozen{false};
  std::atomic<bool> hide_cursor{true};
  // warp_cursor moved the pointer: a parked pointer is parked there from now on.
  std::atomic<bool> repark{false};
  // The hooks thread's window, on which the injector marks its own input; 0
  // while the hooks do not run.
  std::atomic<unsigned long> fence_window{0};

  // The last cursor position known for absolute motion: set by warp_cursor and by
  // the hooks thread. Never held across a callback.
  std::mutex warp_mu;
  std::optional<CursorPoint> last_warp;
};

}  // namespace sk::x11
