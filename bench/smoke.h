#pragma once
// A bench's short run: CI runs every bench with SK_BENCH_SMOKE=1 to see that it still builds, runs
// and prints its figures, so a bench that fixes its own counts or sizes asks for them here. The
// figures of such a run measure nothing.

#include <cstdint>
#include <cstdlib>

namespace sk::bench {

inline bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("SK_BENCH_SMOKE");
    return v && *v && *v != '0';
  }();
  return on;
}

// `full` in a real run, `brief` in a smoke run: rounds, sizes, counts.
template <typename T>
T full_or(T full, T brief) {
  return smoke() ? brief : full;
}

// For a registration that fixes its own iterations, minimum time or repetitions.
inline std::int64_t iterations(std::int64_t full) { return full_or<std::int64_t>(full, 1); }
inline double min_time(double seconds) { return full_or(seconds, 0.01); }
inline int repetitions(int full) { return full_or(full, 1); }

}  // namespace sk::bench
