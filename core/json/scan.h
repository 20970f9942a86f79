#pragma once
// The scan the reader and the writers share: the bytes a JSON string holds as
// they stand (printable ASCII but the quote and the backslash).

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// many bytes at a time; `end` when there is none.
inline const char* first_special(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen at a time where the machine has the registers: a signed compare with
  // 0x20 flags control bytes and every byte from 0x80 up at once.
  const __m128i quote16 = _mm_set1_epi8('"'), slash16 = _mm_set1_epi8('\\'), space16 = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote16), _mm_cmpeq_epi8(w, slash16)), _mm_cmplt_epi8(w, space16));
    if (const int bits = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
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
