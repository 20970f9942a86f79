#pragma once
// The video scaler: a BGRA screen picture (full range) to a coded-size, upright
// NV12 picture in BT.709 limited range, tightly packed.

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.h"

struct SwsContext;

namespace sk::capture {

class VideoScaler {
 public:
  // in_w x in_h is the picture's size as handed over (already swapped for codes 1 and 3).
  static Result<VideoScaler> make(std::uint32_t in_w, std::uint32_t in_h, std::uint8_t rotation,
                                  std::uint32_t out_w, std::uint32_t out_h);
  VideoScaler(VideoScaler&& o) noexcept;
  VideoScaler& operator=(VideoScaler&& o) noexcept;
  ~VideoScaler();

  // Scales one picture into the picture buffer, overwritten in place every call.
  Result<std::span<const std::uint8_t>> scale(std::span<const std::uint8_t> bgra,
                                              std::size_t stride);

 private:
  VideoScaler() = default;
  SwsContext* sws_ = nullptr;
  std::uint32_t in_w_ = 0, in_h_ = 0, out_w_ = 0, out_h_ = 0;
  std::uint8_t rotation_ = 0;
  std::vector<std::uint8_t> turned_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace sk::capture
