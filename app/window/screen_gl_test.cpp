// Watched-screen pictures drawn through OpenGL on llvmpipe, read back from the
// back buffer: the colour conversion, uploads only for a new sequence number,
// textures specified anew only for a new size, the decoder's strided I420
// planes, and pictures the card cannot take.
#include "app/window/screen_gl.h"

#include <gtest/gtest.h>

#include "app/window/run.h"
#include "platform/x11/testing/gl_desktop.h"

namespace sk::screen_gl {
namespace {

using Pic = std::shared_ptr<const video::DecodedPicture>;

Pic nv12(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  video::MemoryPicture m;
  m.width = w;
  m.height = h;
  m.luma.assign(std::size_t(w) * h, y);
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  m.chroma.resize(2 * cw * ch);
  for (std::size_t i = 0; i < m.chroma.size(); i += 2) m.chroma[i] = u, m.chroma[i + 1] = v;
  return std::make_shared<const video::DecodedPicture>(std::move(m));
}

// I420 as the software decoder hands it: rows padded past the picture's width.
Pic i420(std::uint32_t w, std::uint32_t h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const std::size_t stride = w + 32, cstride = (w + 1) / 2 + 16, ch = (h + 1) / 2;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(stride * h + 2 * cstride * ch, 0);
  auto& b = *bytes;
  for (std::size_t r = 0; r < h; ++r) std::fill_n(b.begin() + r * stride, w, y);
  for (std::size_t r = 0; r < ch; ++r) {
    std::fill_n(b.begin() + stride * h + r * cstride, (w + 1) / 2, u);
    std::fill_n(b.begin() + stride * h + cstride * ch + r * cstride, (w + 1) / 2, v);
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
  std::array<int, 3> expect;
};

struct Seen {
  std::vector<std::array<int, 4>> pixels;  // r, g, b, and uploads so far
  std::vector<std::uint64_t> specified;
  std::vector<bool> ready;
};

// Draws each phase's picture over (10, 10)-(74, 74) until a screenshot of it comes.
class Pictures : public gui::Content {
 public:
  Pictures(std::vector<Phase> phases, Seen& seen, std::shared_ptr<GlScreenState>& state)
      : phases_(std::move(phases)), seen_(seen), state_(state) {}
  void frame(ui::Ui& ui, gui::Frame& f) override {
    f.repaint_after(0);
    if (++frames_ > 600 || phase_ >= phases_.size()) return f.close();
    seen_.ready.push_back(ui.painter().draws_screen_pictures());
    if (f.screenshot) {
      const auto& s = *f.screenshot;
      const std::uint8_t* p = &s.rgba[(std::size_t(40) * std::size_t(s.width) + 40) * 4];
      seen_.pixels.push_back({p[0], p[1], p[2], int(uploads())});
      seen_.specified.push_back(specified());
      asked_ = false;
      if (++phase_ >= phases_.size()) return f.close();
    }
    ui.painter().screen_picture({{10, 10}, {74, 74}}, phases_[phase_].picture, phases_[phase_].serial);
    // A few paints of one picture before the screenshot.
    if (!asked_ && ++paints_ % 3 == 0) {
      f.request_screenshot();
      asked_ = true;
    }
  }
  std::uint8_t appearance() override { return 2; }

 private:
  std::uint64_t uploads() const { return state_ ? state_->uploads.load() : 0; }
  std::uint64_t specified() const { return state_ ? state_->specified.load() : 0; }
  std::vector<Phase> phases_;
  Seen& seen_;
  std::shared_ptr<GlScreenState>& state_;
  std::size_t phase_ = 0;
  int frames_ = 0, paints_ = 0;
  bool asked_ = false;
};

struct GlScreen : ::testing::Test {
  std::optional<x11::testing::GlDesktop> desktop;
  Seen seen;
  std::shared_ptr<GlScreenState> state;
  void SetUp() override {
    auto d = x11::testing::GlDesktop::start();
    if (!d) GTEST_SKIP() << "no desktop here: " << d.error().to_string();
    desktop.emplace(std::move(*d));
  }
  void run(const std::vector<Phase>& phases) {
    auto loop = gui::Loop::start(desktop->platform.get());
    ASSERT_TRUE(loop);
    auto w = (*loop)->open({}, [&](gui::Window&) { return std::make_unique<Pictures>(phases, seen, state); });
    ASSERT_TRUE(w);
    state = gui::testing::screen_state(**w);
    ASSERT_TRUE((*loop)->run());
  }
};

TEST_F(GlScreen, PicturesReadBackConvertedAndUploadOncePerSequenceNumber) {
  std::vector<Phase> phases = {
      {nv12(64, 64, 63, 102, 240), 1, {255, 1, 0}},
      {nv12(64, 64, 235, 128, 128), 2, {255, 255, 255}},
      {i420(64, 64, 120, 90, 200), 3, {250, 91, 41}},
      {nv12(5, 3, 16, 128, 128), 4, {0, 0, 0}},
  };
  ASSERT_NO_FATAL_FAILURE(run(phases));
  ASSERT_EQ(seen.pixels.size(), phases.size()) << "every phase's screenshot came";
  for (std::size_t i = 0; i < phases.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(seen.pixels[i][c], phases[i].expect[c], 1) << "phase " << i << " channel " << c;
  // Each picture was painted several times and uploaded once.
  for (std::size_t i = 0; i < phases.size(); ++i) EXPECT_EQ(seen.pixels[i][3], int(i + 1)) << i;
  EXPECT_EQ(seen.specified, (std::vector<std::uint64_t>{1, 1, 1, 2})) << "anew only for a new size";
  EXPECT_FALSE(state->failed.load());
  for (bool r : seen.ready) EXPECT_TRUE(r);
}

TEST_F(GlScreen, APictureNotInPlanesTurnsTheWindowToTheProcessor) {
  video::RgbaPicture rgba{std::vector<std::uint8_t>(16, 255), 2, 2};
  std::vector<Phase> phases = {
      {std::make_shared<const video::DecodedPicture>(rgba), 1, {0, 0, 0}},
  };
  ASSERT_NO_FATAL_FAILURE(run(phases));
  EXPECT_TRUE(state->failed.load());
  EXPECT_EQ(state->uploads.load(), 0u);
  ASSERT_FALSE(seen.ready.empty());
  EXPECT_TRUE(seen.ready.front());
  EXPECT_FALSE(seen.ready.back()) << "the view converts on the processor from then on";
}

}  // namespace
}  // namespace sk::screen_gl
