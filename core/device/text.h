#pragma once
// Name-rule spellings of the base text helpers.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/text.h"
#include "core/device/names.h"

namespace sk::device {

// Decodes the scalar value at `at` and advances past it; a malformed sequence
// yields U+FFFD.
inline char32_t next_scalar(std::string_view s, std::size_t& at) {
  const text::Decoded d = text::decode_one(s.substr(at));
  at += d.length ? d.length : 1;
  return d.scalar;
}

inline bool is_white_space(char32_t c) { return text::is_white_space(c); }
inline void append_utf8(std::string& out, char32_t c) { text::append_utf8(out, c); }

}  // namespace sk::device
