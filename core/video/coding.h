#pragma once
// Records of coded screen pictures: a compressed frame leaving a capture, a
// picture leaving a decoder, the decoder itself, and the plan of an extended
// screen.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/video/mirror_plan.h"

namespace sk::video {

// One compressed frame in H.264 Annex B form.
struct EncodedFrame {
  std::vector<std::uint8_t> data;
  std::optional<std::uint32_t> latency_ms;  // capture to encoder output
  std::uint32_t time_ms = 0;                // since the capture loop began
  bool keyframe = false;                    // carries an IDR slice a decoder can start at
  bool droppable = false;                   // no slice is a reference for later frames
  friend bool operator==(const EncodedFrame&, const EncodedFrame&) = default;
};

// A decoded picture that stays on the graphics card; the handles stay open while
// keep_alive is held.
struct SharedPicture {
  std::shared_ptr<const void> keep_alive;
  std::uint64_t generation = 0;
  std::uintptr_t handle = 0;
  std::uint8_t slot = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Tightly packed NV12: width x height luma bytes, then ceil(height/2) rows of
// 2 x ceil(width/2) interleaved U, V bytes.
struct MemoryPicture {
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Pixels already in RGBA, width x height x 4 bytes.
struct RgbaPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A decoder's own planes, handed on without a copy: they stay valid and unchanged
// while keep_alive is held. Rows are strides[i] bytes apart. Interleaved: plane 1
// holds U, V pairs (NV12) and plane 2 is unused; otherwise planes 1 and 2 hold U
// and V (I420). Chroma has ceil(width/2) x ceil(height/2) samples.
struct FramePicture {
  std::shared_ptr<const void> keep_alive;
  std::array<const std::uint8_t*, 3> planes{};
  std::array<std::size_t, 3> strides{};
  bool interleaved = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using DecodedPicture = std::variant<SharedPicture, MemoryPicture, RgbaPicture, FramePicture>;

// One watched stream's decoder, used by one thread at a time.
class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // Puts one compressed frame in and takes out every picture that is ready.
  virtual Result<std::vector<DecodedPicture>> feed(std::span<const std::uint8_t> frame) = 0;
};

// The starting bit rate of a plan, in bits a second.
std::uint32_t plan_bit_rate(const MirrorPlan& plan);

}  // namespace sk::video

namespace sk::video {

// The plan of a virtual screen: width x scale by height x scale pixels.
struct ExtendPlan {
  std::uint32_t width = 0;   // logical pixels, even
  std::uint32_t height = 0;
  std::uint8_t scale = 1;    // 1, or 2 for a double-density screen
  std::optional<std::array<std::uint16_t, 2>> size_mm;
  friend bool operator==(const ExtendPlan&, const ExtendPlan&) = default;
};

// "ExtendPlan { width: 1280, height: 800, scale: 2, size_mm: Some((296, 185)) }".
std::string debug_text(const ExtendPlan& plan);

// The plan for a requested size W x H, the asker's pixels per inch (0: none),
// display scale and zoom in percent; none when the request is too small.
std::optional<ExtendPlan> plan_extended_screen(std::uint32_t w, std::uint32_t h, std::uint16_t dpi,
                                               std::optional<std::uint16_t> scale,
                                               std::optional<std::uint16_t> zoom);
// The largest pixel side over the plans without zoom, at 125 % and at 80 %; 0 when none exists.
std::uint32_t largest_extended_size(std::uint32_t w, std::uint32_t h, std::uint16_t dpi,
                                    std::optional<std::uint16_t> scale);

}  // namespace sk::video

namespace sk::video {

// A display-driver update on offer: the running driver is older than the one
// beside the program, or would not say its version.
struct DriverOffer {
  std::optional<std::uint64_t> installed;  // the running driver's version
  std::uint64_t beside = 0;                // the package beside the program
  bool restart = false;                    // a newer driver waits for a restart
  friend bool operator==(const DriverOffer&, const DriverOffer&) = default;
};

}  // namespace sk::video
