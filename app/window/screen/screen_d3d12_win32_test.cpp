// The window drawn with Direct3D 12 under wine, on an X server of the test's own:
// the renderer chosen on wine's adapter, the graphics card check (wine's device has
// no NV12 textures, so pictures are read back), watched-screen pictures from memory
// converted on the card and read back from the frame, uploads once per serial and
// textures made anew only for a new size, and a shared picture the card refuses.

#include <gtest/gtest.h>

#include <array>
#include <iostream>

#include "app/window/gpu_d3d12_win32.h"
#include "app/window/run.h"
#include "app/window/screen/screen_d3d12_win32.h"
#include "app/window/screen/screen_test_pictures.h"
#include "app/window/session.h"
#include "core/base/log.h"
#include "core/video/shared_picture.h"

namespace sk::gui {
namespace {

using namespace window::testing;  // the shared pictures and phases

// A picture "on the card" whose handle no device can open.
Pic shared(std::uint64_t generation, std::uint8_t slot) {
  video::SharedPicture s;
  s.generation = generation;
  s.handle = 0x1234;
  s.slot = slot;
  s.width = 64;
  s.height = 64;
  return std::make_shared<const video::DecodedPicture>(std::move(s));
}

struct Seen {
  std::vector<std::array<int, 3>> pixels;
  std::vector<screen_d3d12::Counters> counters;
  std::vector<bool> ready;
  std::optional<Screenshot> last;
};

// Records the pixel, the painter's counters and the last screenshot; after the
// first phase the window is resized.
class Pictures : public window::testing::PhasedPictures {
 public:
  Pictures(std::vector<Phase> phases, Seen& seen, Window*& window, bool resize)
      : PhasedPictures(std::move(phases)), seen_(seen), window_(window), resize_(resize) {}

 private:
  void drawn(bool ready) override { seen_.ready.push_back(ready); }
  void shot(Frame& f, std::size_t phase) override {
    seen_.pixels.push_back(middle(*f.screenshot));
    const auto* c = window_ ? testing::d3d12_screen(*window_) : nullptr;
    seen_.counters.push_back(c ? *c : screen_d3d12::Counters{});
    seen_.last = std::move(f.screenshot);
    // The swap chain follows the window's size.
    if (resize_ && phase == 0) f.resize_to({800, 600});
  }
  void decorate(ui::Ui& ui) override {
    ui.painter().text({100, 14}, "Watched screens on Direct3D 12", 18, ui::Family::Proportional, {255, 255, 255, 255});
  }
  Seen& seen_;
  Window*& window_;
  bool resize_ = false;
};

struct Direct3D12Window : ::testing::Test {
  Seen seen;
  // Whether this card samples textures right; wine's does not, and then the colours
  // drawn are not checked (what the window's drawing did still is).
  std::optional<Error> no_sampling;
  void SetUp() override {
    if (!window::have_display()) GTEST_SKIP() << "no window station people can see";
    auto g = d3d12::gpu();
    if (!g) GTEST_SKIP() << "no Direct3D 12 here: " << g.error().to_string();
    if (auto st = d3d12::samples_textures(**g); !st) no_sampling = st.error();
    d3d12::testing::forget_card_check();
    testing::use_renderer(Renderer::Direct3D12);
  }
  void TearDown() override { testing::use_renderer(Renderer::OpenGl); }
  void run(const std::vector<Phase>& phases, bool resize = false) {
    auto loop = Loop::start(nullptr);
    ASSERT_TRUE(loop) << loop.error().to_string();
    Window* window = nullptr;
    auto w = (*loop)->open({}, [&](Window&) { return std::make_unique<Pictures>(phases, seen, window, resize); });
    ASSERT_TRUE(w) << w.error().to_string();
    window = *w;
    ASSERT_TRUE((*loop)->run());
  }
  void expect_pixels(const std::vector<Phase>& phases) {
    ASSERT_EQ(seen.pixels.size(), phases.size()) << "every phase's screenshot came";
    if (no_sampling) {
      std::cout << "colours not checked: " << no_sampling->to_string() << "\n";
      return;
    }
    for (std::size_t i = 0; i < phases.size(); ++i)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(seen.pixels[i][std::size_t(c)], phases[i].expect[std::size_t(c)], 1)
            << "phase " << i << " channel " << c;
  }
};

TEST(Direct3D12Choice, TheAdapterIsChosenWhenItDrawsAndOpenGlWhenAskedFor) {
  if (!window::have_display()) GTEST_SKIP() << "no window station people can see";
  auto a = d3d12::probe_adapter();
  {
    log::Capture logs;
    choose_renderer("GLOW");  // another case of the keyword still probes
    ASSERT_TRUE(renderer_description());
    if (a) {
      EXPECT_EQ(chosen_renderer(), Renderer::Direct3D12);
      EXPECT_TRUE(logs.contains("drawing the window with Direct3D 12 on " + *a)) << logs.text();
      EXPECT_EQ(*renderer_description(), "Direct3D 12 on " + *a);
    } else {
      // Wine's card: its Direct3D 12 draws no sampled texture, so OpenGL serves.
      EXPECT_EQ(chosen_renderer(), Renderer::OpenGl);
      EXPECT_TRUE(logs.contains("drawing the window with OpenGL: there is no Direct3D 12 adapter here (" +
                                a.error().to_string() + ")"))
          << logs.text();
      EXPECT_EQ(*renderer_description(), "OpenGL: no Direct3D 12 adapter");
      std::cout << "no Direct3D 12 adapter: " << a.error().to_string() << "\n";
    }
  }
  const std::string first = *renderer_description();
  log::Capture logs;
  choose_renderer(kOpenGlKeyword.data());
  EXPECT_EQ(chosen_renderer(), Renderer::OpenGl);
  EXPECT_TRUE(logs.contains("drawing the window with OpenGL, as SKERRIVALE_RENDERER asks"));
  EXPECT_EQ(*renderer_description(), first) << "set once";
}

TEST(Direct3D12Shader, EveryEntryCompilesAndOnlySrgbTargetsLinearise) {
  if (auto c = d3d12::shader_compiler(); !c) GTEST_SKIP() << c.error().to_string();
  for (auto [entry, target] : {std::pair{"vs_main", "vs_5_0"}, {"fs_gamma", "ps_5_0"}, {"fs_linear", "ps_5_0"}}) {
    auto code = d3d12::compile(screen_d3d12::kShader, entry, target);
    EXPECT_TRUE(code) << entry << ": " << (code ? "" : code.error().to_string());
  }
  auto broken = d3d12::compile("float4 main() : SV_Target { return nothing; }", "main", "ps_5_0");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().to_string().find("the shader main did not compile"), std::string::npos)
      << broken.error().to_string();
  for (auto [format, srgb] : {std::pair{DXGI_FORMAT_R8G8B8A8_UNORM, false}, {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, true},
                              {DXGI_FORMAT_B8G8R8A8_UNORM_SRGB, true}, {DXGI_FORMAT_B8G8R8A8_UNORM, false}})
    EXPECT_EQ(screen_d3d12::is_srgb(format), srgb) << int(format);
}

TEST_F(Direct3D12Window, MemoryPicturesAreConvertedOnTheCardAndUploadedOncePerSerial) {
  log::Capture logs;
  video::shared_picture_adapter.store(77);
  const std::vector<Phase> phases = memory_phases();
  ASSERT_NO_FATAL_FAILURE(run(phases));

  // The card check: wine's device takes no NV12 textures, so decoders read pictures back.
  EXPECT_EQ(logs.count("decoded pictures are read back for the window: its card has no NV12 textures"), 1u)
      << logs.text();
  EXPECT_FALSE(logs.contains("decoded pictures are shared with the window on the graphics card"));
  EXPECT_EQ(video::shared_picture_adapter.load(), 0u);

  ASSERT_NO_FATAL_FAILURE(expect_pixels(phases));
  // Painted several times each, uploaded once each; textures made again only for the new size.
  for (std::size_t i = 0; i < phases.size(); ++i) {
    EXPECT_EQ(seen.counters[i].uploads, i + 1) << i;
    EXPECT_EQ(seen.counters[i].made, i < 3 ? 1u : 2u) << i;
    EXPECT_FALSE(seen.counters[i].linear) << "the back buffers are not sRGB";
  }
  for (bool r : seen.ready) EXPECT_TRUE(r);
  EXPECT_FALSE(logs.contains("could not draw a watched screen on the graphics card")) << logs.text();

  // The toolkit drew its panel and text around the picture.
  ASSERT_TRUE(seen.last);
  const auto& s = *seen.last;
  EXPECT_EQ(s.width, 1000);
  EXPECT_EQ(s.height, 680);
  auto px = [&](int x, int y) {
    const std::uint8_t* p = &s.rgba[(std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4];
    return ui::Color{p[0], p[1], p[2], p[3]};
  };
  const ui::Color panel = px(s.width - 2, s.height - 2);
  EXPECT_EQ(panel, (ui::Color{21, 24, 30, 255}));
  if (no_sampling) return;
  bool text = false;
  for (int y = 10; y < 40 && !text; ++y)
    for (int x = 100; x < 600 && !text; ++x) text = px(x, y) != panel;
  EXPECT_TRUE(text) << "the label's glyphs came from the font texture";
}

TEST_F(Direct3D12Window, ASharedPictureTheCardRefusesIsNotDrawnAndDecodersReadBack) {
  log::Capture logs;
  // Frames of one refused picture, then a later one of the same decoder, then memory again.
  const std::array<int, 3> panel{21, 24, 30};
  std::vector<Phase> phases = {
      {nv12(64, 64, 235, 128, 128), 1, {255, 255, 255}},
      {shared(5, 1), 2, panel},
      {shared(5, 2), 3, panel},
      {nv12(64, 64, 16, 128, 128), 4, {0, 0, 0}},
  };
  // A card check that found NV12 textures would have published the adapter.
  struct Publish : Content {
    void frame(ui::Ui&, Frame& f) override { f.close(); }
  };
  {
    auto loop = Loop::start(nullptr);
    ASSERT_TRUE(loop);
    ASSERT_TRUE((*loop)->open({}, [](Window&) { return std::make_unique<Publish>(); }));
    ASSERT_TRUE((*loop)->run());
  }
  video::shared_picture_adapter.store(0x1'0000'0008ull);
  video::shared_picture_in_use.store(video::kNoPictureInUse);
  ASSERT_NO_FATAL_FAILURE(run(phases, true));
  ASSERT_TRUE(seen.last);
  EXPECT_EQ(seen.last->width, 800);
  EXPECT_EQ(seen.last->height, 600);
  ASSERT_EQ(seen.last->rgba.size(), std::size_t(800) * 600 * 4);
  EXPECT_EQ(seen.last->rgba[(std::size_t(599) * 800 + 799) * 4 + 2], 30) << "the panel's fill, read back";

  // The refused pictures are not drawn: the panel shows where they would be.
  ASSERT_NO_FATAL_FAILURE(expect_pixels(phases));
  // One warning for each picture that would not open, however often it was painted.
  EXPECT_EQ(logs.count("could not open a picture the decoder shared, so decoders will read pictures back"), 2u)
      << logs.text();
  EXPECT_EQ(video::shared_picture_adapter.load(), 0u);
  EXPECT_EQ(video::shared_picture_in_use.load(), video::kNoPictureInUse) << "no shared picture was bound";
  EXPECT_EQ(seen.counters.back().opened, 0u);
  EXPECT_EQ(seen.counters.back().uploads, 2u);
  for (bool r : seen.ready) EXPECT_TRUE(r) << "memory pictures still go to the card";
}

}  // namespace
}  // namespace sk::gui
