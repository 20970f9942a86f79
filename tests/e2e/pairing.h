#pragma once
// Two fresh copies paired through their windows, as their persons would do it,
// with B placed to the right of A. Used by the driver and by bench/e2e.

#include <string>

#include "tests/e2e/process.h"

namespace sk::e2e {

inline constexpr auto kStep = 30s;  // covers the 15 s idle time-out of a killed copy's session

struct Copies {
  Window& a;
  Window& b;
  std::string dir_a, dir_b;  // each copy's settings folder
  std::string id_a, id_b;    // each copy's device id, from its first View
};

// Reads both ids from the windows' latest Views; false when either has none yet.
bool read_ids(Copies& c);
// Each returns why it failed, or an empty text.
std::string pair_copies(const Copies& c);
// Connected, and each engine has the other's screens to cross to.
std::string connected_both(const Copies& c);

}  // namespace sk::e2e
