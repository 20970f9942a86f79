#pragma once
// Small PNG makers for tests: a picture of one colour in a given format, and a
// bare header claiming any size.

#include <png.h>

#include <cstdint>
#include <vector>

namespace sk::clipboard::test_png {

inline std::vector<std::uint8_t> encode(std::uint32_t w, std::uint32_t h, std::uint32_t format, int fill = 0x40) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = format;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(img), std::uint8_t(fill));
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr)) size = 0;
  out.resize(size);
  return out;
}

inline std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

// A valid PNG signature and IHDR that claims any size, with hardly any pixel data after it.
inline std::vector<std::uint8_t> header_only(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
  for (std::uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);  // 8-bit RGBA
  std::uint32_t c = crc(b.data() + 12, 17);
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(c >> s));
  // The start of an image data chunk, so the header reads as complete; its data is cut short.
  const std::uint8_t idat[] = {0, 0, 0, 64, 'I', 'D', 'A', 'T', 0x78, 0x9c};
  b.insert(b.end(), idat, idat + sizeof idat);
  return b;
}

}  // namespace sk::clipboard::test_png
