#include "platform/capture/scaler.h"

#include <algorithm>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/capture/row_workers.h"
#include "platform/capture/source.h"

namespace sk::capture {

Result<VideoScaler> VideoScaler::make(std::uint32_t in_w, std::uint32_t in_h,
                                      std::uint8_t rotation, std::uint32_t out_w,
                                      std::uint32_t out_h) {
  VideoScaler s;
  s.in_w_ = in_w;
  s.in_h_ = in_h;
  s.out_w_ = out_w;
  s.out_h_ = out_h;
  s.rotation_ = rotation > 3 ? 0 : rotation;
  s.buffer_.resize(std::size_t(out_w) * out_h + std::size_t(out_w) * (out_h / 2));
  if (s.rotation_ == 0 && in_w == out_w && in_h == out_h && out_w % 2 == 0 && out_h % 2 == 0) {
    // A few bands side by side; the encoder after it has threads of its own.
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    s.workers_ = std::make_unique<RowWorkers>(std::min(3u, cpus - 1));
    return s;
  }
  // Upright size of the picture the scaler reads.
  const bool swap = s.rotation_ == 1 || s.rotation_ == 3;
  const int up_w = int(swap ? in_h : in_w), up_h = int(swap ? in_w : in_h);
  s.sws_ = sws_getContext(up_w, up_h, AV_PIX_FMT_BGRA, int(out_w), int(out_h), AV_PIX_FMT_NV12,
                          SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!s.sws_) return Error("this computer will not scale a screen");
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range RGB in, limited-range BT.709 out.
  if (sws_setColorspaceDetails(s.sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0)
    return Error("this computer will not scale a screen");
  return s;
}

VideoScaler::~VideoScaler() {
  if (sws_) sws_freeContext(sws_);
}

Result<void> VideoScaler::check(std::span<const std::uint8_t> bgra, std::size_t stride) const {
  if (in_h_ == 0 || stride < std::size_t(in_w_) * 4 || bgra.size() < stride * (in_h_ - 1) + in_w_ * 4)
    return Error("could not scale the screen");
  return {};
}

Result<void> VideoScaler::convert_into(std::span<const std::uint8_t> bgra, std::size_t stride,
                                       const Nv12Target& out) {
  if (!workers_) return Error("could not scale the screen");
  SK_CHECK(check(bgra, stride));
  const std::uint32_t pairs = out_h_ / 2, parts = std::min(workers_->width(), std::max(1u, pairs));
  const std::uint32_t band = (pairs + parts - 1) / parts;
  workers_->run(parts, [&](unsigned k) {
    const std::uint32_t first = k * band, end = std::min(pairs, first + band);
    if (first < end) bgra_to_nv12_rows(bgra.data(), stride, out_w_, first, end, out);
  });
  return {};
}

Result<std::span<const std::uint8_t>> VideoScaler::scale(std::span<const std::uint8_t> bgra,
                                                         std::size_t stride) {
  SK_CHECK(check(bgra, stride));
  if (workers_) {
    std::uint8_t* chroma = buffer_.data() + std::size_t(out_w_) * out_h_;
    SK_CHECK(convert_into(bgra, stride, {buffer_.data(), out_w_, chroma, out_w_}));
    return std::span<const std::uint8_t>(buffer_);
  }
  const std::uint8_t* src = bgra.data();
  int src_stride = int(stride);
  const bool swap = rotation_ == 1 || rotation_ == 3;
  const std::uint32_t up_h = swap ? in_w_ : in_h_;
  if (rotation_ != 0) {
    // Turning needs tight rows.
    std::vector<std::uint8_t> tight(std::size_t(in_w_) * in_h_ * 4);
    for (std::size_t r = 0; r < in_h_; ++r)
      std::copy_n(bgra.data() + r * stride, in_w_ * 4, tight.data() + r * in_w_ * 4);
    turned_ = turn_picture(rotation_, tight, in_w_, in_h_);
    src = turned_.data();
    src_stride = int((swap ? in_h_ : in_w_) * 4);
  }
  std::uint8_t* dst[4] = {buffer_.data(), buffer_.data() + std::size_t(out_w_) * out_h_, nullptr,
                          nullptr};
  const int dst_stride[4] = {int(out_w_), int(out_w_), 0, 0};
  const std::uint8_t* const src_planes[4] = {src, nullptr, nullptr, nullptr};
  const int src_strides[4] = {src_stride, 0, 0, 0};
  if (sws_scale(sws_, src_planes, src_strides, 0, int(up_h), dst, dst_stride) <= 0)
    return Error("could not scale the screen");
  return std::span<const std::uint8_t>(buffer_);
}

}  // namespace sk::capture
