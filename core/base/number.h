#pragma once
// Narrowing a double to a float, defined for every input: the plain cast is
// undefined behaviour once the value lies beyond the float range.

#include <cfloat>
#include <cmath>
#include <limits>

namespace sk {

// Rounds to nearest, as the hardware cast does where it is defined: a value past
// the midpoint between FLT_MAX and 2^128 becomes an infinity of its sign.
inline float narrow_to_float(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  const double magnitude = std::fabs(v);
  if (magnitude > FLT_MAX) {
    constexpr double kOverflow = 0x1.ffffffp127;
    const float out = magnitude >= kOverflow ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return std::signbit(v) ? -out : out;
  }
  return static_cast<float>(v);
}

}  // namespace sk
