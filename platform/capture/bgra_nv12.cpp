#include "platform/capture/bgra_nv12.h"

namespace sk::capture {
namespace {

// BT.709 limited range from full-range RGB: luma 219/255 of the weights 0.2126,
// 0.7152, 0.0722 in 256ths (16-bit lanes); chroma 224/255 of the colour-difference
// weights in 16384ths, rounded so that each sums to 0 and grey stays at 128.
constexpr int kYR = 47, kYG = 157, kYB = 16;
constexpr int kUR = -1649, kUG = -5547, kUB = 7196;
constexpr int kVR = 7196, kVG = -6536, kVB = -660;

// One luma row. The 16-bit sums never overflow: 255 x (47 + 157 + 16) < 65536.
void luma_row(const std::uint8_t* __restrict px, std::size_t w, std::uint8_t* __restrict y) {
  for (std::size_t i = 0; i < w; ++i) {
    const std::uint16_t b = px[4 * i], g = px[4 * i + 1], r = px[4 * i + 2];
    const std::uint16_t sum = std::uint16_t(kYR * r + kYG * g + kYB * b + 128);
    y[i] = std::uint8_t((sum >> 8) + 16);
  }
}

// One chroma row from two picture rows.
void chroma_row(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::size_t w,
                std::uint8_t* __restrict uv) {
  for (std::size_t j = 0; j < w / 2; ++j) {
    const std::int32_t b = top[8 * j] + top[8 * j + 4] + bottom[8 * j] + bottom[8 * j + 4];
    const std::int32_t g = top[8 * j + 1] + top[8 * j + 5] + bottom[8 * j + 1] + bottom[8 * j + 5];
    const std::int32_t r = top[8 * j + 2] + top[8 * j + 6] + bottom[8 * j + 2] + bottom[8 * j + 6];
    // Sums of four pixels in 16384ths: shifted by 16, rounded, then centred on 128.
    uv[2 * j] = std::uint8_t(((kUR * r + kUG * g + kUB * b + 32768) >> 16) + 128);
    uv[2 * j + 1] = std::uint8_t(((kVR * r + kVG * g + kVB * b + 32768) >> 16) + 128);
  }
}

}  // namespace

void bgra_to_nv12_rows(const std::uint8_t* bgra, std::size_t stride, std::uint32_t w, std::uint32_t first_pair,
                       std::uint32_t end_pair, const Nv12Target& out) {
  for (std::uint32_t p = first_pair; p < end_pair; ++p) {
    const std::uint8_t* top = bgra + std::size_t(2 * p) * stride;
    const std::uint8_t* bottom = top + stride;
    luma_row(top, w, out.luma + std::size_t(2 * p) * out.luma_stride);
    luma_row(bottom, w, out.luma + std::size_t(2 * p + 1) * out.luma_stride);
    chroma_row(top, bottom, w, out.chroma + std::size_t(p) * out.chroma_stride);
  }
}

}  // namespace sk::capture
