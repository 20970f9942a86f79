#pragma once
// PNG pictures to 8-bit RGBA pixels, on libpng: clipboard pictures from other
// computers and the app icons phones send with their notes.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace sk::clipboard {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, not premultiplied
};

// libpng's own memory cap for ancillary chunks, and the largest picture taken.
inline constexpr std::size_t kPngMemoryLimit = 64u << 20;
inline constexpr std::uint64_t kMaxPicturePixels = 32'000'000;

// Fails for a picture of more than kMaxPicturePixels pixels.
Status check_pixel_count(std::uint32_t width, std::uint32_t height);

// Optional caps on each side, handed to libpng as its user limits so that
// nothing past them is ever allocated.
struct PngSideLimit {
  std::uint32_t width = 0;  // 0: libpng's default
  std::uint32_t height = 0;
};

// The width and height from the header alone; none when the header does not read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_png_size(std::span<const std::uint8_t> png);

// The first frame, interlaced or not, expanded to RGBA.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png, PngSideLimit limit = {});

// 8-bit RGBA pixels (width * height * 4 bytes) as a PNG: not interlaced, every
// row filtered by whichever filter suits it best, and zlib's fastest level, as
// clipboard pictures are encoded once per copy while the person waits.
Result<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba);

}  // namespace sk::clipboard
