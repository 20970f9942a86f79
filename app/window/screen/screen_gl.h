#pragma once
// Watched screens drawn on the graphics card through OpenGL: the NV12 planes of
// a decoded picture go into a luma and a chroma texture, uploaded only when the
// picture changed, and one quad converts BT.709 limited range to RGB. Any
// failure is logged once and leaves the window converting on the processor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "app/ui/imgui_backend.h"
#include "core/video/coding.h"

struct ImDrawList;
struct ImDrawCmd;

namespace sk::screen_gl {

struct GlScreenState {
  std::mutex mu;
  enum class Stage : std::uint8_t { NotSetUp, Empty, Showing } stage = Stage::NotSetUp;  // guarded by mu
  std::uint64_t showing = 0;                    // guarded by mu: the sequence number shown
  int u_luma = -1, u_chroma = -1;               // guarded by mu; -1: no location
  std::uint32_t width = 0, height = 0;          // guarded by mu; as last specified
  std::uint32_t program = 0, vertex_array = 0, luma = 0, chroma = 0;  // guarded by mu
  int luma_filter = 0;                          // guarded by mu; as last set
  std::vector<std::uint8_t> interleaved;        // guarded by mu; I420 chroma made NV12
  std::atomic<bool> failed{false};
  // For the tests: uploads done, and how many of them specified the textures anew.
  std::atomic<std::uint64_t> uploads{0};
  std::atomic<std::uint64_t> specified{0};
};

// The paint callback's body, with the renderer's context current and the
// viewport set to the picture's rectangle.
void draw_nv12_frame(GlScreenState& state, const video::DecodedPicture& picture, std::uint64_t serial);

// One window's painter: places the callback, keeps this frame's pictures alive
// until they are drawn.
class GlScreenPainter final : public ui::ScreenPainter {
 public:
  GlScreenPainter() : state_(std::make_shared<GlScreenState>()) {}
  bool ready() const override { return !state_->failed.load(); }
  void paint(ImDrawList* list, ui::Rect r, std::shared_ptr<const video::DecodedPicture> picture,
             std::uint64_t serial) override;
  // Before each frame: the last frame's callbacks have run.
  void begin_frame() { paints_.clear(); }
  GlScreenState& state() { return *state_; }
  std::shared_ptr<GlScreenState> shared_state() const { return state_; }

  struct Paint {
    std::shared_ptr<GlScreenState> state;
    std::shared_ptr<const video::DecodedPicture> picture;
    std::uint64_t serial = 0;
    ui::Rect rect;
  };

 private:
  std::shared_ptr<GlScreenState> state_;
  std::vector<std::unique_ptr<Paint>> paints_;
};

// What a draw command paints, for telling frames apart: the picture's serial
// and rectangle for ours, 0 for anything else.
std::uint64_t paint_key(const ImDrawCmd& cmd);

}  // namespace sk::screen_gl
