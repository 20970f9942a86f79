#pragma once
// Pictures for the watched-screen tests of every renderer (flat NV12 in memory and
// I420 with padded rows, as a software decoder hands it) and the window content
// that shows them one phase at a time.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/window/run.h"
#include "core/video/coding.h"

namespace sk::window::testing {

using Pic = std::shared_ptr<const video::DecodedPicture>;

inline Pic nv12(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  video::MemoryPicture m;
  m.width = w;
  m.height = h;
  m.luma.assign(std::size_t(w) * h, y);
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  m.chroma.resize(2 * cw * ch);
  for (std::size_t i = 0; i < m.chroma.size(); i += 2) m.chroma[i] = u, m.chroma[i + 1] = v;
  return std::make_shared<const video::DecodedPicture>(std::move(m));
}

inline Pic i420(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const std::size_t stride = w + 32, cstride = (w + 1) / 2 + 16, ch = (h + 1) / 2;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(stride * h + 2 * cstride * ch, 0);
  auto& b = *bytes;
  for (std::size_t r = 0; r < h; ++r) std::fill_n(b.begin() + std::ptrdiff_t(r * stride), w, y);
  for (std::size_t r = 0; r < ch; ++r) {
    std::fill_n(b.begin() + std::ptrdiff_t(stride * h + r * cstride), (w + 1) / 2, u);
    std::fill_n(b.begin() + std::ptrdiff_t(stride * h + cstride * ch + r * cstride), (w + 1) / 2, v);
  }
  video::FramePicture f;
  f.planes = {b.data(), b.data() + stride * h, b.data() + stride * h + cstride * ch};
  f.strides = {stride, cstride, cstride};
  f.width = w;
  f.height = h;
  f.keep_alive = bytes;
  return std::make_shared<const video::DecodedPicture>(std::move(f));
}

struct Phase {
  Pic picture;
  std::uint64_t serial;
  std::array<int, 3> expect;  // the pixel in the middle of the picture
};

// Memory pictures and the colours they convert to: NV12 red and white, padded
// I420, and black at an odd size (so the textures are made anew once).
inline std::vector<Phase> memory_phases() {
  return {
      {nv12(64, 64, 63, 102, 240), 1, {255, 1, 0}},
      {nv12(64, 64, 235, 128, 128), 2, {255, 255, 255}},
      {i420(64, 64, 120, 90, 200), 3, {250, 91, 41}},
      {nv12(5, 3, 16, 128, 128), 4, {0, 0, 0}},
  };
}

// Draws each phase's picture over (10, 10)-(74, 74) a few times, then takes a
// screenshot; what each renderer's test reads of the frames is left to it.
class PhasedPictures : public gui::Content {
 public:
  explicit PhasedPictures(std::vector<Phase> phases) : phases_(std::move(phases)) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    f.repaint_after(0);
    if (++frames_ > 600 || phase_ >= phases_.size()) return f.close();
    drawn(ui.painter().draws_screen_pictures());
    if (f.screenshot) {
      shot(f, phase_);
      asked_ = false;
      if (++phase_ >= phases_.size()) return f.close();
    }
    decorate(ui);
    ui.painter().screen_picture({{10, 10}, {74, 74}}, phases_[phase_].picture, phases_[phase_].serial);
    if (!asked_ && ++paints_ % 3 == 0) {
      f.request_screenshot();
      asked_ = true;
    }
  }
  std::uint8_t appearance() override { return 2; }

 protected:
  // Every frame: whether the window's painter draws screen pictures.
  virtual void drawn(bool ready) = 0;
  // The phase's screenshot came; it is in f.screenshot.
  virtual void shot(gui::Frame& f, std::size_t phase) = 0;
  // Anything else the frame draws.
  virtual void decorate(ui::Ui&) {}
  // The pixel at (40, 40), inside the picture.
  static std::array<int, 3> middle(const gui::Screenshot& s) {
    const std::uint8_t* p = &s.rgba[(std::size_t(40) * std::size_t(s.width) + 40) * 4];
    return {p[0], p[1], p[2]};
  }

 private:
  std::vector<Phase> phases_;
  std::size_t phase_ = 0;
  int frames_ = 0, paints_ = 0;
  bool asked_ = false;
};

}  // namespace sk::window::testing
