// Watched-screen pictures drawn through OpenGL on llvmpipe, read back from the
// back buffer: the colour conversion, uploads only for a new sequence number,
// textures specified anew only for a new size, the decoder's strided I420
// planes, pictures the card cannot take, and luma one to one or filtered.
#include "app/window/screen/screen_gl.h"

#include <gtest/gtest.h>

#include "app/window/run.h"
#include "app/window/screen/screen_test_pictures.h"
#include "platform/x11/testing/gl_desktop.h"

namespace sk::screen_gl {
namespace {

using namespace window::testing;  // the shared pictures and phases

struct Seen {
  std::vector<std::array<int, 4>> pixels;  // r, g, b, and uploads so far
  std::vector<std::uint64_t> specified;
  std::vector<bool> ready;
};

// Records the pixel and the upload counts at each screenshot.
class Pictures : public window::testing::PhasedPictures {
 public:
  Pictures(std::vector<Phase> phases, Seen& seen, std::shared_ptr<GlScreenState>& state)
      : PhasedPictures(std::move(phases)), seen_(seen), state_(state) {}

 private:
  void drawn(bool ready) override { seen_.ready.push_back(ready); }
  void shot(gui::Frame& f, std::size_t) override {
    const auto p = middle(*f.screenshot);
    seen_.pixels.push_back({p[0], p[1], p[2], int(uploads())});
    seen_.specified.push_back(specified());
  }
  std::uint64_t uploads() const { return state_ ? state_->uploads.load() : 0; }
  std::uint64_t specified() const { return state_ ? state_->specified.load() : 0; }
  Seen& seen_;
  std::shared_ptr<GlScreenState>& state_;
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
  const std::vector<Phase> phases = memory_phases();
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

// Luma in columns of black and white, chroma grey.
Pic stripes(std::uint32_t w, std::uint32_t h) {
  video::MemoryPicture m;
  m.width = w;
  m.height = h;
  m.luma.resize(std::size_t(w) * h);
  for (std::size_t i = 0; i < m.luma.size(); ++i) m.luma[i] = (i % w) % 2 ? 235 : 16;
  m.chroma.assign(2 * ((w + 1) / 2) * ((h + 1) / 2), 128);
  return std::make_shared<const video::DecodedPicture>(std::move(m));
}

// Keeps row 40 of the picture's place, (10, 40) to (73, 40), in grey levels.
class Row : public window::testing::PhasedPictures {
 public:
  Row(std::vector<Phase> phases, std::vector<int>& row) : PhasedPictures(std::move(phases)), row_(row) {}

 private:
  void drawn(bool) override {}
  void shot(gui::Frame& f, std::size_t) override {
    const auto& s = *f.screenshot;
    for (int x = 10; x < 74; ++x) row_.push_back(s.rgba[(std::size_t(40) * std::size_t(s.width) + std::size_t(x)) * 4]);
  }
  std::vector<int>& row_;
};

TEST_F(GlScreen, OneToOneEachPixelIsItsOwnTexelAndAMagnifiedPictureIsFiltered) {
  for (std::uint32_t size : {64u, 32u}) {
    std::vector<int> row;
    auto loop = gui::Loop::start(desktop->platform.get());
    ASSERT_TRUE(loop);
    const std::vector<Phase> phases = {{stripes(size, size), 1, {}}};
    ASSERT_TRUE((*loop)->open({}, [&](gui::Window&) { return std::make_unique<Row>(phases, row); }));
    ASSERT_TRUE((*loop)->run());
    ASSERT_EQ(row.size(), 64u);
    int between = 0;
    for (int x = 0; x < 64; ++x) {
      between += row[x] > 20 && row[x] < 235;
      if (size == 64) {
        EXPECT_NEAR(row[x], x % 2 ? 255 : 0, 1) << "column " << x;
      }
    }
    if (size == 32) {
      EXPECT_GT(between, 16) << "twice the size, the columns blend into each other";
    }
  }
}

}  // namespace
}  // namespace sk::screen_gl
