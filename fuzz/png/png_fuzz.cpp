// Any bytes as a picture from another computer: decoding gives an error or
// exactly width x height RGBA pixels within the pixel limit, and those pixels
// encode and decode back unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/clipboard/png.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto img = sk::clipboard::decode_png_rgba(std::span(data, size));
  (void)sk::clipboard::read_png_size(std::span(data, size));
  if (!img) return 0;
  if (std::uint64_t(img->width) * img->height > sk::clipboard::kMaxPicturePixels) std::abort();
  if (img->rgba.size() != std::size_t(img->width) * img->height * 4) std::abort();
  if (img->rgba.size() > (1u << 22)) return 0;  // keep each run quick
  auto png = sk::clipboard::encode_png_rgba(img->width, img->height, img->rgba);
  if (!png) std::abort();
  auto back = sk::clipboard::decode_png_rgba(*png);
  if (!back || back->rgba != img->rgba) std::abort();
  return 0;
}
