#pragma once
// Random messages for round-trip tests: every payload filled with values that the readers
// keep as they stand (names already clean, relays valid URLs, places finite).

#include <random>
#include <string>

#include "core/protocol/message.h"

namespace sk::protocol::testing {

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  // A message of the given variant index with every payload field filled at random.
  Message message(std::size_t index);

  std::uint64_t u64() { return rng_(); }
  // A number of a random bit width, so small and large values both occur.
  std::uint64_t number();
  bool coin() { return rng_() & 1; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  // Any text: quotes, backslashes, control characters and non-ASCII letters included.
  std::string any_text(std::size_t max = 24);
  // A text that the name cleaning keeps unchanged.
  std::string clean_name();
  double place();
  float place32();

 private:
  std::mt19937_64 rng_;
};

}  // namespace sk::protocol::testing
