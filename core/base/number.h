#pragma once
// Numbers: narrowing a double to a float, defined for every input (the plain
// cast is undefined behaviour once the value lies beyond the float range), and
// reading a decimal number from text.

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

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

// A decimal number as the program's start options are written: an optional
// sign, digits with at most one point (a digit on at least one side of it), an
// optional exponent (e or E, an optional sign, digits), or "inf", "infinity" or
// "nan" in any case. Anything else is no number: spaces, hex, digit separators.
// Past the range it is an infinity or a zero of its sign; callers that want a
// finite number check for it.
std::optional<double> parse_double(std::string_view s);

}  // namespace sk
