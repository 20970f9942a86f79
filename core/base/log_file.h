#pragma once
// What a log file of this system's holds at most, and the line that ends one that reached it:
// the program's log and the service's mode logs alike.

#include <cstdint>
#include <string_view>

namespace sk::logging {

inline constexpr std::uint64_t kLogLimit = 20971520;
inline constexpr std::string_view kLimitLine = "-- the log for this run stops here: it reached its limit --\n";

}  // namespace sk::logging
