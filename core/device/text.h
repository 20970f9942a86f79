#pragma once
// Small UTF-8 helpers for the name rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace sk::device {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the scalar value at `at` and advances past it. A malformed sequence
// yields U+FFFD and advances one byte.
char32_t next_scalar(std::string_view s, std::size_t& at);

bool is_valid_utf8(std::string_view s);

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_utf8(std::string& out, char32_t c);

}  // namespace sk::device
