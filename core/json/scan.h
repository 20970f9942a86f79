#pragma once
// The scan the reader and the writers share: the bytes a JSON string holds as
// they stand (printable ASCII but the quote and the backslash).

#include <array>
#include <cstdint>
#include <cstring>

namespace sk::json::scan {

constexpr std::array<bool, 256> plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t[static_cast<unsigned char>('"')] = false;
  t[static_cast<unsigned char>('\\')] = false;
  return t;
}
inline constexpr auto kPlain = plain_table();

// Where the first byte sits that a plain string cannot hold as it stands (a quote,
// a backslash, a control byte or the start of a multi-byte sequence), looking at
// eight bytes at a time; `end` when there is none.
inline const char* first_special(const char* p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
    // The lowest flagged byte is always a real one (the tricks only over-flag above it).
    std::uint64_t special =
        (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | w) & highs;
    if (special != 0) return p + (__builtin_ctzll(special) >> 3);
    p += 8;
  }
  while (p < end && kPlain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace sk::json::scan
