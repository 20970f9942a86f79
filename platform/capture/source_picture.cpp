// How a source's picture reaches the scaler, and turning a picture by a rotation code:
// the same on every system.

#include <algorithm>
#include <utility>

#include "platform/capture/row_workers.h"
#include "platform/capture/scaler.h"
#include "platform/capture/source.h"

namespace sk::capture {

std::vector<std::uint8_t> turn_picture(std::uint8_t code, std::span<const std::uint8_t> src,
                                       std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  if (code == 0 || code > 3) {
    std::copy(src.begin(), src.begin() + std::ptrdiff_t(out.size()), out.begin());
    return out;
  }
  const std::size_t cols = code == 2 ? w : h;  // output width
  const std::size_t rows = code == 2 ? h : w;
  for (std::size_t j = 0; j < rows; ++j) {
    for (std::size_t k = 0; k < cols; ++k) {
      std::size_t x = 0, y = 0;
      if (code == 1) {
        x = w - 1 - j;
        y = k;
      } else if (code == 2) {
        x = w - 1 - k;
        y = h - 1 - j;
      } else {
        x = j;
        y = h - 1 - k;
      }
      const std::uint8_t* s = src.data() + 4 * (y * w + x);
      std::uint8_t* d = out.data() + 4 * (j * cols + k);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = s[3];
    }
  }
  return out;
}

Result<VideoScaler> VideoScaler::for_source(ScreenSource& source, std::uint32_t out_w, std::uint32_t out_h,
                                            std::uint8_t fps) {
  if (auto* card = dynamic_cast<CardPictureSource*>(&source)) {
    SK_TRY(std::unique_ptr<CardScaler> scaler, card->card_scaler(out_w, out_h, fps));
    VideoScaler s;
    s.out_w_ = out_w;
    s.out_h_ = out_h;
    s.card_ = std::move(scaler);
    return s;
  }
  const RawRect r = source.rect();
  const std::uint8_t rot = source.rotation();
  const bool swap = rot == 1 || rot == 3;
  const auto w = std::uint32_t(std::max(0, r.w)), h = std::uint32_t(std::max(0, r.h));
  return make(swap ? h : w, swap ? w : h, rot, out_w, out_h);
}

// The context is swapped, not copied: the one left behind frees what it holds.
VideoScaler::VideoScaler(VideoScaler&& o) noexcept { *this = std::move(o); }
VideoScaler& VideoScaler::operator=(VideoScaler&& o) noexcept {
  std::swap(sws_, o.sws_);
  std::swap(workers_, o.workers_);
  in_w_ = o.in_w_;
  in_h_ = o.in_h_;
  out_w_ = o.out_w_;
  out_h_ = o.out_h_;
  rotation_ = o.rotation_;
  turned_ = std::move(o.turned_);
  buffer_ = std::move(o.buffer_);
  card_ = std::move(o.card_);
  return *this;
}

Result<std::span<const std::uint8_t>> VideoScaler::scale(const ScreenSource& source) {
  if (card_) return card_->scale_and_read_back();
  return scale(source.picture(), source.stride());
}

Result<void> VideoScaler::convert_into(const ScreenSource& source, const Nv12Target& out) {
  return convert_into(source.picture(), source.stride(), out);
}

}  // namespace sk::capture
