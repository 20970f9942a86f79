#pragma once
// The video scaler: a BGRA screen picture (full range) to a coded-size, upright
// NV12 picture in BT.709 limited range, tightly packed. A picture in memory at the
// coded size is converted here on workers that stay, into the buffer or straight
// into the encoder's own picture; one of another size or turned is scaled by
// libswscale. A source whose picture stays on the graphics card brings a scaler of
// its own that scales there and reads the result back.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/error.h"
#include "platform/capture/bgra_nv12.h"

struct SwsContext;

namespace sk::capture {

class ScreenSource;
class RowWorkers;

// Scales the latest picture of the source that made it; the result is borrowed until
// the next call.
class CardScaler {
 public:
  virtual ~CardScaler() = default;
  virtual Result<std::span<const std::uint8_t>> scale_and_read_back() = 0;
};

// Implemented beside ScreenSource by a source whose picture lives on the graphics card.
class CardPictureSource {
 public:
  virtual ~CardPictureSource() = default;
  virtual Result<std::unique_ptr<CardScaler>> card_scaler(std::uint32_t out_w, std::uint32_t out_h,
                                                          std::uint8_t fps) = 0;
};

class VideoScaler {
 public:
  // For a source: its own card scaler when it has one, else make() over its picture's
  // size (the rectangle, swapped for rotation codes 1 and 3).
  static Result<VideoScaler> for_source(ScreenSource& source, std::uint32_t out_w, std::uint32_t out_h,
                                        std::uint8_t fps);
  // Scales the source's latest picture.
  Result<std::span<const std::uint8_t>> scale(const ScreenSource& source);

  // in_w x in_h is the picture's size as handed over (already swapped for codes 1 and 3).
  static Result<VideoScaler> make(std::uint32_t in_w, std::uint32_t in_h, std::uint8_t rotation,
                                  std::uint32_t out_w, std::uint32_t out_h);
  VideoScaler(VideoScaler&& o) noexcept;
  VideoScaler& operator=(VideoScaler&& o) noexcept;
  ~VideoScaler();

  // Scales one picture into the picture buffer, overwritten in place every call.
  Result<std::span<const std::uint8_t>> scale(std::span<const std::uint8_t> bgra,
                                              std::size_t stride);

  // Whether convert_into() serves: an upright picture in memory at the coded size.
  bool converts_directly() const { return workers_ != nullptr; }
  // Converts the source's latest picture into planes of the coded size.
  Result<void> convert_into(const ScreenSource& source, const Nv12Target& out);
  Result<void> convert_into(std::span<const std::uint8_t> bgra, std::size_t stride, const Nv12Target& out);

 private:
  VideoScaler() = default;
  Result<void> check(std::span<const std::uint8_t> bgra, std::size_t stride) const;
  std::unique_ptr<RowWorkers> workers_;
  SwsContext* sws_ = nullptr;
  std::uint32_t in_w_ = 0, in_h_ = 0, out_w_ = 0, out_h_ = 0;
  std::uint8_t rotation_ = 0;
  std::vector<std::uint8_t> turned_;
  std::vector<std::uint8_t> buffer_;
  std::unique_ptr<CardScaler> card_;
};

}  // namespace sk::capture
