#pragma once
// Items travel in chunks of 64 KiB numbered from 0; both sides count them alike.

#include <cstdint>
#include <limits>

namespace sk::transfer {

inline constexpr std::uint64_t kChunkSize = 65'536;

// 1 for an empty item, else the size over 64 KiB rounded up, capped to 32 bits.
constexpr std::uint32_t chunk_count(std::uint64_t size) {
  if (size == 0) return 1;
  std::uint64_t n = size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0);
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                      : static_cast<std::uint32_t>(n);
}

}  // namespace sk::transfer
