#pragma once
// A 3840 x 2160 picture like a desktop for the clipboard benchmarks: flat
// windows, gradients and some noise; the salt makes each one different.

#include <cstdint>
#include <vector>

#include "platform/api/clipboard.h"

namespace sk::bench {

inline platform::ClipboardPicture screenshot(std::uint8_t salt) {
  constexpr std::uint32_t w = 3840, h = 2160;
  platform::ClipboardPicture p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::uint32_t noise = 12345u + salt;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t(y) * w + x) * 4];
      noise = noise * 1103515245 + 12345;
      const bool window = (x / 640 + y / 360) % 3 == 0;
      px[0] = window ? 0xf0 : std::uint8_t(x * 255 / w);
      px[1] = window ? 0xf0 : std::uint8_t(y * 255 / h);
      px[2] = std::uint8_t(window ? 0xf0 : (noise >> 24) & 0x1f);
      px[3] = 0xff;
    }
  }
  return p;
}

}  // namespace sk::bench
