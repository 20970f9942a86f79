#pragma once
// A's port forward through B to a server on B's side, and A's traffic routed through B, set up
// through the two windows as a person would. Both copies must share the driver's loopback.

#include <string>

#include "tests/e2e/pairing.h"

namespace sk::e2e {

// Returns why it failed, or an empty text. Leaves neither a forward nor a route behind.
std::string forwards_and_routes(const Copies& c);

}  // namespace sk::e2e
