#pragma once
// State the platform object shares with its hooks thread and its injector.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/api/platform.h"
#include "platform/x11/input/inject_core.h"

namespace sk::x11 {

// What the injector sent that the hooks have not yet seen come back: an XTEST
// event equal to one of these is this program's own. Every XTEST client shares
// one device, so equal values are all that tells ours apart; should another
// client's equal event be taken for ours, ours is then taken for its, and what
// is captured stays the same.
class OwnInputBook {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // An event the server never echoed (a rejected request) is given up after this.
  static constexpr std::chrono::seconds kKept{5};
  static constexpr std::size_t kMost = 1024;

  void add(const XAction& a, Time now) {
    std::lock_guard lock(mu_);
    if (sent_.size() >= kMost) sent_.pop_front();
    sent_.emplace_back(now, a);
  }
  // Takes the oldest entry that `matches` accepts.
  template <typename Match>
  std::optional<XAction> take(Time now, const Match& matches) {
    std::lock_guard lock(mu_);
    while (!sent_.empty() && now - sent_.front().first > kKept) sent_.pop_front();
    for (auto it = sent_.begin(); it != sent_.end(); ++it) {
      if (!matches(it->second)) continue;
      const XAction a = it->second;
      sent_.erase(it);
      return a;
    }
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::deque<std::pair<Time, XAction>> sent_;
};

struct SharedState {
  // Written by the runtime's threads, read by the hooks thread; writers never block.
  std::atomic<bool> pointer_away{false};
  std::atomic<bool> keys_away{false};
  std::atomic<bool> frozen{false};
  std::atomic<bool> hide_cursor{true};
  // warp_cursor moved the pointer: a parked pointer is parked there from now on.
  std::atomic<bool> repark{false};
  // Held while the pointer is moved on the server: a put-back on the park is checked and made
  // under it, so it never lands after a warp made elsewhere (a pointer brought home).
  std::mutex pointer_mu;
  // The hooks thread hears raw input: only then does the injector keep its book.
  std::atomic<bool> hooks_listening{false};
  OwnInputBook own;

  // The last cursor position known for absolute motion: set by warp_cursor and by
  // the hooks thread. Never held across a callback.
  std::mutex warp_mu;
  std::optional<CursorPoint> last_warp;
};

}  // namespace sk::x11
