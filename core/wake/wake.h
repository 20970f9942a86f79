#pragma once
// How often a sleeping computer may be sent a wake-up.

#include <cstdint>
#include <map>
#include <string>

namespace sk::wake {

inline constexpr std::uint64_t kWakeSpacingMs = 5'000;

struct WakeLimiter {
  std::map<std::string, std::uint64_t> last;  // computer id -> when a wake was last allowed
};

// True, remembering the time, unless a wake for the same computer was allowed
// less than 5 s earlier. Older entries are dropped at each call.
bool due_for_wake(WakeLimiter& limiter, const std::string& id, std::uint64_t now_ms);

}  // namespace sk::wake
