#pragma once
// A status with every field filled and every kind of variant value present,
// sized for tests (the defaults) or for benchmarks.

#include <cstddef>

#include "core/status/status.h"

namespace sk::ui::testing {

struct SampleSize {
  std::size_t computers = 2;  // entries in each per-computer map
  std::size_t clips = 5;      // clipboard history entries
  std::size_t sessions = 3;   // connection history sessions
};

Status full_status(SampleSize size = {});

}  // namespace sk::ui::testing
