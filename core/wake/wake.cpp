#include "core/wake/wake.h"

namespace sk::wake {

bool due_for_wake(WakeLimiter& limiter, const std::string& id, std::uint64_t now_ms) {
  auto age = [&](std::uint64_t at) { return now_ms >= at ? now_ms - at : 0; };
  std::erase_if(limiter.last, [&](const auto& e) { return age(e.second) > kWakeSpacingMs; });
  auto it = limiter.last.find(id);
  if (it != limiter.last.end() && age(it->second) < kWakeSpacingMs) return false;
  limiter.last[id] = now_ms;
  return true;
}

}  // namespace sk::wake
