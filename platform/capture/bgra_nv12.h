#pragma once
// Full-range BGRA to NV12 in BT.709 limited range at the same size, written where the
// caller says (the encoder's own picture, or a tight buffer): luma per pixel, chroma
// from the average of each 2 x 2 block. Plain loops over 16-bit values that the
// compiler turns into vector code; a picture is split into bands of row pairs.

#include <cstddef>
#include <cstdint>

namespace sk::capture {

struct Nv12Target {
  std::uint8_t* luma = nullptr;
  std::size_t luma_stride = 0;
  std::uint8_t* chroma = nullptr;  // U and V pairs
  std::size_t chroma_stride = 0;
};

// Row pairs [first_pair, end_pair) of a w x h picture (w and h even).
void bgra_to_nv12_rows(const std::uint8_t* bgra, std::size_t stride, std::uint32_t w, std::uint32_t first_pair,
                       std::uint32_t end_pair, const Nv12Target& out);

}  // namespace sk::capture
